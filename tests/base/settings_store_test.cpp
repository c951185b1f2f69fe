#include "base/settings_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace quillon {
namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir.path() / "quillon" / "settings.json"; }
    std::filesystem::path bad() const { return dir.path() / "quillon" / "settings.json.bad"; }

    void putFile(const std::string& content) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << content;
    }
    std::string fileContent(const std::filesystem::path& p) const {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDir dir;
};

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
    EXPECT_FALSE(again.keptAside());
    EXPECT_EQ(again.string("quillonDevice"), "share:display:1");
    EXPECT_EQ(again.integer("quillonBitrate"), 35);
    EXPECT_EQ(again.value("appleTVs"), nlohmann::json::array({{{"name", "Den"}, {"id", "A1"}}}));
    EXPECT_TRUE(again.value("appleTVPassword").is_null());
    EXPECT_EQ(again.string("quillonSound"), std::nullopt);
}

TEST_F(SettingsStoreTest, EverySetLeavesOnlyTheFinishedFile) {
    SettingsStore store(file());
    store.set("quillonSound", "app:*");
    store.set("quillonSound", "None");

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
    const std::string before = fileContent(file());

    // A hard link shares the old file's content: a write in place would change it too.
    const auto link = dir.path() / "quillon" / "earlier.json";
    std::filesystem::create_hard_link(file(), link);
    store.set("quillonDevice", "share:display:1");
    EXPECT_EQ(fileContent(link), before);
    EXPECT_NE(fileContent(file()), before);

    // A write that runs out of room: a file size limit stands in for a full disk.
    const std::string written = fileContent(file());
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = written.size() + 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    store.set("quillonSound", std::string(4096, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(fileContent(file()), written);
    SettingsStore again(file());
    EXPECT_EQ(again.string("quillonDevice"), "share:display:1");
    EXPECT_EQ(again.value("appleTVs"), nlohmann::json::array({{{"name", "Den"}, {"id", "A1"}}}));
}

TEST_F(SettingsStoreTest, MissingFileMeansDefaultsAndNothingKeptAside) {
    SettingsStore store(file());
    EXPECT_FALSE(store.keptAside());
    EXPECT_TRUE(store.value("quillonDevice").is_null());
    EXPECT_FALSE(std::filesystem::exists(bad()));
}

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
            EXPECT_EQ(fileContent(bad()), content);

            // The next assignment writes a fresh file and leaves the bad one alone.
            store.set("quillonBitrate", 12);
            EXPECT_EQ(fileContent(bad()), content);
        }
        SettingsStore again(file());
        EXPECT_FALSE(again.keptAside());
        EXPECT_EQ(again.integer("quillonBitrate"), 12);
        std::filesystem::remove(file());
        std::filesystem::remove(bad());
    }
}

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

TEST_F(SettingsStoreTest, SetIntoAnUnwritablePlaceDoesNotThrow) {
    // The settings directory cannot be created below a regular file.
    std::ofstream(dir.path() / "blocker") << "x";
    SettingsStore store(dir.path() / "blocker" / "settings.json");
    EXPECT_NO_THROW(store.set("quillonBitrate", 20));
    EXPECT_EQ(store.integer("quillonBitrate"), 20);  // still held for this run
}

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
