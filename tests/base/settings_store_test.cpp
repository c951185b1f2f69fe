/*
 * Tests SettingsStore, which holds JSON settings in memory and writes them through a writer that
 * set does not wait for. Each write replaces the file whole, and flush waits for pending writes. A
 * file that cannot be read, nests too deep or is too large is moved aside under a
 * "settings.json.bad-" name, and the store starts from defaults. The typed getters string and
 * integer give nullopt on a missing key or a mismatched type. keptAside, keptAsidePath,
 * writeFailed and problem report trouble, with problem giving a message for the user.
 */
#include "base/settings_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "temp_dir.h"

namespace quillon {
namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir.path() / "quillon" / "settings.json"; }
    // The files kept aside, oldest name first.
    std::vector<std::filesystem::path> keptAside() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
            if (entry.path().filename().string().starts_with("settings.json.bad-")) found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // Creates the folder first, since the store's own folder does not exist yet in a fresh temp
    // dir.
    void putFile(const std::string& content) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << content;
    }
    // Reads the whole file as raw bytes, without parsing, so empty or invalid contents can be
    // compared too.
    std::string fileContent(const std::filesystem::path& p) const {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDir dir;
};

// The inner scope destroys the first store, which must leave its values on disk. The key that was
// set and then removed reads back as null.
TEST_F(SettingsStoreTest, ValuesSurviveIntoANewStore) {
    {
        SettingsStore store(file());
        store.set("quillonDevice", "share:display:1");
        store.set("quillonBitrate", 35);
        store.set("appleTVs", nlohmann::json::array({{{"name", "Den"}, {"id", "A1"}}}));
        store.set("appleTVPassword", "legacy");
        store.remove("appleTVPassword");
    }
    SettingsStore again(file());
    // A file the store wrote itself must parse cleanly and not be moved aside.
    EXPECT_FALSE(again.keptAside());
    EXPECT_EQ(again.string("quillonDevice"), "share:display:1");
    EXPECT_EQ(again.integer("quillonBitrate"), 35);
    EXPECT_EQ(again.value("appleTVs"), nlohmann::json::array({{{"name", "Den"}, {"id", "A1"}}}));
    EXPECT_TRUE(again.value("appleTVPassword").is_null());
    EXPECT_EQ(again.string("quillonSound"), std::nullopt);
}

// After two sets and a flush, the folder holds only settings.json: no temporary file is left, and
// it carries only the latest value.
TEST_F(SettingsStoreTest, EverySetLeavesOnlyTheFinishedFile) {
    SettingsStore store(file());
    store.set("quillonSound", "app:*");
    store.set("quillonSound", "None");
    store.flush();

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
    EXPECT_EQ(nlohmann::json::parse(fileContent(file())),
              nlohmann::json({{"quillonSound", "None"}}));
}

// A write replaces the file whole: the old file is never opened for writing, so a crash or a
// full disk part way leaves the previous values.
TEST_F(SettingsStoreTest, OldFileStaysWholeUntilTheNewOneReplacesIt) {
    SettingsStore store(file());
    store.set("appleTVs", nlohmann::json::array({{{"name", "Den"}, {"id", "A1"}}}));
    store.flush();
    const std::string before = fileContent(file());

    // A hard link shares the old file's content: a write in place would change it too.
    const auto link = dir.path() / "quillon" / "earlier.json";
    // A hard link shares the file's inode. Replacing the file leaves the link with the old bytes,
    // while writing in place would change both.
    std::filesystem::create_hard_link(file(), link);
    store.set("quillonDevice", "share:display:1");
    store.flush();
    EXPECT_EQ(fileContent(link), before);
    EXPECT_NE(fileContent(file()), before);

    // A write that runs out of room: a file size limit stands in for a full disk.
    const std::string written = fileContent(file());
    // RLIMIT_FSIZE caps how large this process may make a file. Going past it raises SIGXFSZ,
    // which would end the process, so the signal is ignored and the write just fails. The limit is
    // the current size plus 16 bytes, so a 4096-byte value cannot fit.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = written.size() + 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    store.set("quillonSound", std::string(4096, 'x'));
    store.flush();
    // The limit and the handler are restored before any check.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    // The failed write left the earlier file byte for byte.
    EXPECT_EQ(fileContent(file()), written);
    SettingsStore again(file());
    EXPECT_EQ(again.string("quillonDevice"), "share:display:1");
    EXPECT_EQ(again.value("appleTVs"), nlohmann::json::array({{{"name", "Den"}, {"id", "A1"}}}));
}

// Opening with no file creates nothing, not even the folder.
TEST_F(SettingsStoreTest, MissingFileMeansDefaultsAndNothingKeptAside) {
    SettingsStore store(file());
    EXPECT_FALSE(store.keptAside());
    EXPECT_TRUE(store.value("quillonDevice").is_null());
    EXPECT_FALSE(std::filesystem::exists(file().parent_path()));
}

// Each content either does not parse or parses to something other than an object. Each one is
// moved aside, so settings.json no longer exists, and the store starts from defaults.
TEST_F(SettingsStoreTest, UnreadableFileIsKeptAsideAndDefaultsUsed) {
    const std::vector<std::string> contents = {
        "{\"quillonBitrate\": 30",  // cut short
        "not json at all",
        "[1, 2, 3]",  // valid JSON, not an object
        "\"quillonBitrate\"",
        "42",
        "null",
        "",
    };
    for (const auto& content : contents) {
        SCOPED_TRACE(content);
        putFile(content);
        {
            SettingsStore store(file());
            EXPECT_TRUE(store.keptAside());
            EXPECT_TRUE(store.value("quillonBitrate").is_null());
            EXPECT_FALSE(std::filesystem::exists(file()));
            // Only one kept-aside file exists at a time, because each pass removes the previous
            // one.
            ASSERT_EQ(keptAside().size(), 1u);
            EXPECT_EQ(store.keptAsidePath(), keptAside()[0]);
            EXPECT_EQ(store.problem(), "Quillon couldn't read its settings, so it started with the defaults; "
                                       "the old file is kept as " + keptAside()[0].string() + ".");
            EXPECT_EQ(fileContent(keptAside()[0]), content);

            // The next assignment writes a fresh file and leaves the bad one alone.
            store.set("quillonBitrate", 12);
            store.flush();
            EXPECT_EQ(fileContent(keptAside()[0]), content);
        }
        SettingsStore again(file());
        EXPECT_FALSE(again.keptAside());
        EXPECT_EQ(again.integer("quillonBitrate"), 12);
        // Cleans up, so the next pass starts with no settings file and no kept-aside file.
        std::filesystem::remove(file());
        std::filesystem::remove(keptAside()[0]);
    }
}

// Three bad files in turn must each get a distinct name, so no kept-aside copy overwrites an
// earlier one.
TEST_F(SettingsStoreTest, EveryBadFileIsKeptUnderANameOfItsOwn) {
    for (const std::string content : {"first bad", "second bad", "third bad"}) {
        putFile(content);
        SettingsStore store(file());
        EXPECT_TRUE(store.keptAside());
    }
    std::vector<std::string> contents;
    for (const auto& path : keptAside()) contents.push_back(fileContent(path));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first bad", "second bad", "third bad"}));
}

// Made to hang or balloon the launch: the writer's indentation grows with the depth.
TEST_F(SettingsStoreTest, FilesTooDeepOrTooLargeAreKeptAsideUnparsed) {
    struct Case {
        const char* name;
        std::string content;
        bool refused;
    };
    // nested(d) puts d arrays inside the top-level object, for a total depth of d + 1. So
    // kMaxDepth - 1 arrays is the deepest file still read, and kMaxDepth arrays is refused.
    const auto nested = [](int depth) {
        return "{\"deep\": " + std::string(size_t(depth), '[') + std::string(size_t(depth), ']') + "}";
    };
    // "{}" plus all but two of these spaces is exactly kMaxFileBytes; plus all but one is one byte
    // over.
    const std::string filler(SettingsStore::kMaxFileBytes, ' ');
    const Case cases[] = {
        {"depth 64", nested(SettingsStore::kMaxDepth - 1), false},
        {"depth 65", nested(SettingsStore::kMaxDepth), true},
        {"200 KB of nested arrays", nested(100'000), true},
        {"brackets inside a string", R"({"name": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"]"})", false},
        {"exactly 1 MiB", "{}" + filler.substr(2), false},
        {"one byte more", "{}" + filler.substr(1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        putFile(c.content);
        {
            SettingsStore store(file());
            EXPECT_EQ(store.keptAside(), c.refused);
            store.set("quillonBitrate", 25);
        }
        // Whatever was read, the file written afterwards holds only the small new content, under
        // 64 KiB.
        EXPECT_LT(std::filesystem::file_size(file()), 64u * 1024) << "what is written stays small";
        if (c.refused) {
            ASSERT_EQ(keptAside().size(), 1u);
            // The kept-aside copy has the same size as what was planted.
            EXPECT_EQ(std::filesystem::file_size(keptAside()[0]), c.content.size());
            std::filesystem::remove(keptAside()[0]);
        }
        std::filesystem::remove(file());
    }
}

// The writer blocks on its first call until released, yet all 100 sets must return. The values
// assigned meanwhile are combined, so at most one more write follows, and the last one carries
// 100.
TEST_F(SettingsStoreTest, AssignmentsDoNotWaitForTheDiskAndAreWrittenTogether) {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> written;
    SettingsStore store(file(), [&](const std::filesystem::path&, std::string_view content) {
        std::unique_lock hold(lock);
        written.emplace_back(content);
        changed.wait(hold, [&] { return released; });
        return std::optional<std::string>();
    });
    // The first write blocks the writer; every assignment after it must still return.
    for (int i = 1; i <= 100; ++i) store.set("quillonBitrate", i);
    {
        std::lock_guard hold(lock);
        released = true;
    }
    changed.notify_all();
    store.flush();
    std::lock_guard hold(lock);
    ASSERT_LE(written.size(), 2u) << "the assignments made meanwhile are written once";
    EXPECT_EQ(nlohmann::json::parse(written.back()), nlohmann::json({{"quillonBitrate", 100}}));
}

// Only JSON integers that fit in int64 are returned, so 9223372036854775807 (INT64_MAX) is read.
// 18446744073709551615, 20.0, a string, true, null, an array and an object all give nullopt.
TEST_F(SettingsStoreTest, IntegerReadsOnlyJsonIntegers) {
    struct Case {
        const char* json;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {"20", 20},
        {"-3", -3},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"18446744073709551615", std::nullopt},  // does not fit
        {"20.0", std::nullopt},
        {"20.5", std::nullopt},
        {"\"20\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[20]", std::nullopt},
        {"{\"v\": 20}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        putFile(std::string("{\"quillonBitrate\": ") + c.json + "}");
        SettingsStore store(file());
        // A value of the wrong type is not a bad file, so nothing is moved aside.
        EXPECT_FALSE(store.keptAside());
        EXPECT_EQ(store.integer("quillonBitrate"), c.expected);
    }
    SettingsStore store(file());
    EXPECT_EQ(store.integer("absent"), std::nullopt);
}

TEST_F(SettingsStoreTest, StringReadsOnlyJsonStrings) {
    putFile(R"({"quillonDevice": 7, "quillonSound": "None"})");
    SettingsStore store(file());
    EXPECT_EQ(store.string("quillonDevice"), std::nullopt);
    EXPECT_EQ(store.string("quillonSound"), "None");
}

// A regular file stands where the folder should go, so every write fails.
TEST_F(SettingsStoreTest, SetIntoAnUnwritablePlaceDoesNotThrow) {
    // The settings directory cannot be created below a regular file.
    std::ofstream(dir.path() / "blocker") << "x";
    SettingsStore store(dir.path() / "blocker" / "settings.json");
    EXPECT_NO_THROW(store.set("quillonBitrate", 20));
    store.flush();
    // The failure shows up only after flush, since set does not wait for the disk.
    EXPECT_TRUE(store.writeFailed());
    EXPECT_EQ(store.problem(), "Quillon can't save its settings in " + (dir.path() / "blocker").string() +
                                   "; make that folder writable, or your choices are lost when Quillon quits.");
    // The value stays in memory for the rest of the run, even though it was not saved.
    EXPECT_EQ(store.integer("quillonBitrate"), 20);  // still held for this run
}

// An absolute XDG_CONFIG_HOME gets "quillon/settings.json" appended. A relative one is ignored,
// and the path falls under ".config" instead. The variable is restored or unset afterwards.
TEST_F(SettingsStoreTest, DefaultPathFollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(SettingsStore::defaultPath(), "/somewhere/config/quillon/settings.json");
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(SettingsStore::defaultPath().parent_path().parent_path().filename(), ".config");
    if (old) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace quillon
