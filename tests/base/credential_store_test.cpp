/*
 * Tests the credential stores. FileCredentials keeps secrets in a JSON file with owner-only
 * permissions. SecretServiceCredentials talks to the Secret Service on the D-Bus session bus, and
 * openCredentialStore chooses between the two. The file tests work in a TempDir fixture and read
 * the file back raw, so they can check both the stored mapping and its permission bits. The Secret
 * Service tests skip when no bus or service answers, use device ids built from the process id, and
 * put back any stream password they overwrite.
 */
#include "base/credential_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/file_credentials.h"
#include "base/secret_service_credentials.h"
#include "temp_dir.h"

namespace quillon {
namespace {

// The password key has an empty second part; the round-trip test shows it is stored on disk under
// its first part alone, with no slash.
const CredentialKey kPassword{"stream-password", ""};

// Trust keys carry a device id, so each device gets its own entry, stored on disk as
// "pairing-trust/<device>".
CredentialKey trust(const std::string& device) { return {"pairing-trust", device}; }

// Masks with 07777 so only permission bits remain, without the file-type bits: a regular file with
// st_mode 0100600 yields 0600. A failed stat gives 0, which never equals 0600. stat follows
// symbolic links, so on a link this reports the target's mode.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class FileCredentialsTest : public ::testing::Test {
protected:
    // The store's own folder sits one level below the temp dir, so the store must create it before
    // the first write.
    std::filesystem::path file() const { return dir.path() / "quillon" / "credentials.json"; }
    // Parses the whole file as JSON and throws if it is not valid, so call it only after a
    // successful write.
    nlohmann::json onDisk() const {
        std::ifstream in(file());
        std::stringstream s;
        s << in.rdbuf();
        return nlohmann::json::parse(s.str());
    }

    TempDir dir;
};

// The writes happen in an inner scope, so the first store is gone before the mode and contents are
// checked; a second store must find everything again.
TEST_F(FileCredentialsTest, SecretsRoundTripThroughAnOwnerOnlyFile) {
    {
        FileCredentials store(file());
        EXPECT_EQ(store.read(kPassword), std::nullopt);
        ASSERT_TRUE(store.write(kPassword, "s3cret pass"));
        ASSERT_TRUE(store.write(trust("TV-1"), "dHJ1c3Qx"));
        ASSERT_TRUE(store.write(trust("TV-2"), "dHJ1c3Qy"));
        // Writing TV-1 a second time replaces its value; it does not add a second entry.
        ASSERT_TRUE(store.write(trust("TV-1"), "bmV3"));
    }
    EXPECT_EQ(modeOf(file()), 0600u);

    FileCredentials again(file());
    EXPECT_EQ(again.read(kPassword), "s3cret pass");
    EXPECT_EQ(again.read(trust("TV-1")), "bmV3");
    EXPECT_EQ(again.read(trust("TV-2")), "dHJ1c3Qy");
    // A key that was never written reads as nullopt, not as an empty string.
    EXPECT_EQ(again.read(trust("TV-3")), std::nullopt);
    // Exactly three members: the password under its bare name and one entry per device, with TV-1
    // holding its latest value.
    EXPECT_EQ(onDisk(), nlohmann::json({{"stream-password", "s3cret pass"},
                                        {"pairing-trust/TV-1", "bmV3"},
                                        {"pairing-trust/TV-2", "dHJ1c3Qy"}}));
}

TEST_F(FileCredentialsTest, RemoveTakesOnlyThatSecret) {
    FileCredentials store(file());
    ASSERT_TRUE(store.write(kPassword, "pw"));
    ASSERT_TRUE(store.write(trust("TV-1"), "t1"));
    ASSERT_TRUE(store.write(trust("TV-2"), "t2"));

    EXPECT_TRUE(store.remove(trust("TV-1")));
    // Removing a key that was never stored still reports success.
    EXPECT_TRUE(store.remove(trust("never-stored")));
    EXPECT_EQ(store.read(trust("TV-1")), std::nullopt);
    EXPECT_EQ(store.read(trust("TV-2")), "t2");
    EXPECT_EQ(store.read(kPassword), "pw");
    // remove rewrites the file and keeps it owner-only.
    EXPECT_EQ(modeOf(file()), 0600u);
}

// A file left at 0644 is tightened to 0600 by the constructor alone, before any read or write, and
// its existing secret is still read.
TEST_F(FileCredentialsTest, AFileReadableByOthersIsClosedUp) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << R"({"stream-password": "old"})";
    ::chmod(file().c_str(), 0644);

    FileCredentials store(file());
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(store.read(kPassword), "old");
    ASSERT_TRUE(store.write(trust("TV-1"), "t1"));
    EXPECT_EQ(modeOf(file()), 0600u);
}

// Each pass writes JSON that is cut short. The store then reads nothing and refuses to remove, but
// a write replaces the file and sets a problem naming the kept-aside copy.
TEST_F(FileCredentialsTest, EveryCorruptFileIsKeptAsideAndTold) {
    std::filesystem::create_directories(file().parent_path());
    for (const std::string corrupt : {"{\"stream-password\": \"half", "{\"stream-password\": \"other"}) {
        std::ofstream(file()) << corrupt;
        FileCredentials store(file());
        EXPECT_EQ(store.read(kPassword), std::nullopt);
        EXPECT_FALSE(store.remove(kPassword));  // cannot tell what is in it
        // The problem stays empty right after opening; the message only appears once a write has
        // replaced the unreadable file.
        EXPECT_EQ(store.problem(), "");
        ASSERT_TRUE(store.write(kPassword, "new"));
        EXPECT_EQ(store.read(kPassword), "new");
        EXPECT_TRUE(store.problem().starts_with(
            "Quillon's secrets file couldn't be read, so it made a new stream password; pair your "
            "Apple TVs again (the old file is kept as " + file().string() + ".bad-"))
            << store.problem();
    }
    // Gathers the contents of every "credentials.json.bad-" copy and sorts them, so the comparison
    // does not depend on how their names order.
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
        if (!entry.path().filename().string().starts_with("credentials.json.bad-")) continue;
        std::ifstream in(entry.path());
        kept.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::sort(kept.begin(), kept.end());
    // Two distinct copies show that each corrupt file got a name of its own.
    EXPECT_EQ(kept, (std::vector<std::string>{"{\"stream-password\": \"half", "{\"stream-password\": \"other"}))
        << "the second corrupt file did not replace the first";
}

// A symbolic link stands where the file belongs and points to another file with mode 0644. The
// store must not chmod it, read through it or replace it.
TEST_F(FileCredentialsTest, ALinkInThePlaceOfTheFileIsRefused) {
    std::filesystem::create_directories(file().parent_path());
    const auto other = dir.path() / "someone-elses-file";
    std::ofstream(other) << R"({"stream-password": "planted"})";
    ::chmod(other.c_str(), 0644);
    std::filesystem::create_symlink(other, file());

    FileCredentials store(file());
    // modeOf follows the link, so this checks that the target's mode survived the constructor.
    EXPECT_EQ(modeOf(other), 0644u) << "the link's target keeps its mode";
    EXPECT_EQ(store.read(kPassword), std::nullopt) << "nothing is read through the link";
    EXPECT_FALSE(store.write(kPassword, "new"));
    EXPECT_EQ(modeOf(other), 0644u);
    // The failed write left the link in place rather than swapping in a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(store.problem(), "Quillon won't use its secrets file " + file().string() +
                                   " because it is a symbolic link; replace it with a regular file.");
}

TEST_F(FileCredentialsTest, AFolderThatCannotBeWrittenIsTold) {
    // The folder cannot be made below a regular file, not even by root.
    std::ofstream(dir.path() / "blocker") << "x";
    FileCredentials store(dir.path() / "blocker" / "credentials.json");
    EXPECT_FALSE(store.write(kPassword, "pw"));
    EXPECT_EQ(store.problem(), "Quillon can't save its secrets in " + (dir.path() / "blocker").string() +
                                   "; make that folder writable, or pair your Apple TVs again after "
                                   "the next launch.");
}

// Runs in a child process under EXPECT_EXIT. The bus address names a socket path that does not
// exist, so openCredentialStore has to fall back to a file under XDG_DATA_HOME, with its folder at
// 0700 and the file at 0600. The result is passed out as the exit code, since EXPECT_EXIT only
// sees the exit status.
TEST(OpenCredentialStoreTest, WithoutASessionBusSecretsGoToTheDataFile) {
    // In a fresh process: the bus connection of this one may already be cached.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillon-bus", 1);
            setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
            auto opened = openCredentialStore();
            const auto file = dir.path() / "quillon" / "credentials.json";
            const bool ok = opened->write(kPassword, "pw") && opened->keepsSecretsInFile() &&
                            opened->read(kPassword) == "pw" && modeOf(file) == 0600u &&
                            modeOf(file.parent_path()) == 0700u;
            std::filesystem::remove_all(dir.path());  // this process skips destructors
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Against the Secret Service of the test session (gnome-keyring). Uses device ids of its own so
// a developer's real trusts are never touched, and puts a stream password back as it found it.
class SecretServiceCredentialsTest : public ::testing::Test {
protected:
    // Skips rather than fails, so the suite passes on machines with no session bus or no Secret
    // Service running.
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (DBUS_SESSION_BUS_ADDRESS unset)";
        if (!SecretServiceCredentials::available())
            GTEST_SKIP() << "no Secret Service answers on the session bus";
    }
    // Adds the process id, so parallel runs never share items: "a" in process 4242 becomes
    // "quillon-test-a-4242".
    std::string device(const char* name) const {
        return std::string("quillon-test-") + name + "-" + std::to_string(getpid());
    }

    // Built with no collection path, unlike the fallback test's store, which names a collection of
    // its own.
    SecretServiceCredentials store;
};

TEST_F(SecretServiceCredentialsTest, TrustsRoundTripAndStaySeparatePerDevice) {
    const auto a = trust(device("a"));
    const auto b = trust(device("b"));
    EXPECT_EQ(store.read(a), std::nullopt);
    ASSERT_TRUE(store.write(a, "dHJ1c3RB"));
    ASSERT_TRUE(store.write(b, "dHJ1c3RC"));
    EXPECT_EQ(store.read(a), "dHJ1c3RB");
    EXPECT_EQ(store.read(b), "dHJ1c3RC");

    // Writing again replaces, it does not add a second item.
    ASSERT_TRUE(store.write(a, "bmV3"));
    EXPECT_EQ(store.read(a), "bmV3");

    // Removing a leaves b untouched, which shows the items are kept apart by device id.
    EXPECT_TRUE(store.remove(a));
    EXPECT_EQ(store.read(a), std::nullopt);
    EXPECT_EQ(store.read(b), "dHJ1c3RC");
    EXPECT_TRUE(store.remove(b));
    EXPECT_EQ(store.read(b), std::nullopt);
}

// Remembers whatever stream password the keyring already held, so the end of the test can restore
// it or remove the test's value.
TEST_F(SecretServiceCredentialsTest, StreamPasswordIsNotATrust) {
    const auto before = store.read(kPassword);
    const auto tv = trust(device("c"));
    ASSERT_TRUE(store.write(kPassword, "stream-pw"));
    ASSERT_TRUE(store.write(tv, "trust-c"));
    EXPECT_EQ(store.read(kPassword), "stream-pw");
    EXPECT_EQ(store.read(tv), "trust-c");
    // Removing a trust must not affect the password, which is stored under a different key.
    EXPECT_TRUE(store.remove(tv));
    EXPECT_EQ(store.read(kPassword), "stream-pw");

    if (before) {
        EXPECT_TRUE(store.write(kPassword, *before));
    } else {
        EXPECT_TRUE(store.remove(kPassword));
    }
}

// When a Secret Service answers, the opened store reports it does not keep secrets in a file, and
// what it writes is visible through a separate SecretServiceCredentials.
TEST_F(SecretServiceCredentialsTest, OpenCredentialStorePrefersTheSecretService) {
    const auto opened = openCredentialStore();
    const auto tv = trust(device("d"));
    ASSERT_TRUE(opened->write(tv, "trust-d"));
    EXPECT_FALSE(opened->keepsSecretsInFile());
    EXPECT_EQ(store.read(tv), "trust-d");
    EXPECT_TRUE(opened->remove(tv));
}

}  // namespace
}  // namespace quillon
