/*
 * Tests FallbackCredentials, which layers a keyring store over a file store. Writes the keyring
 * refuses land in the file. A read that finds a secret only in the file copies it into the keyring
 * when it can and then drops the file copy. keepsSecretsInFile reports whether the file layer
 * currently holds anything. MemoryCredentials fakes expose their maps and a failWrites switch, so
 * each step can be seen; one last test repeats the move with a real Secret Service and
 * FileCredentials.
 */
#include "base/fallback_credentials.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/file_credentials.h"
#include "base/secret_service_credentials.h"
#include "temp_dir.h"
#include "tests/model/memory_credentials.h"

namespace quillon {
namespace {

const CredentialKey kPassword{"stream-password", ""};
const CredentialKey kTrust{"pairing-trust", "TV-1"};

// Both layers in memory, so each step can be seen: the keyring may refuse writes.
class FallbackLogic : public ::testing::Test {
protected:
    // Hands both fakes over as unique_ptrs but keeps raw pointers to steer and inspect them. The
    // pointers are valid only while the returned store lives, and each call to make repoints them
    // at new fakes.
    FallbackCredentials make() {
        auto keyringStore = std::make_unique<MemoryCredentials>();
        auto fileStore = std::make_unique<MemoryCredentials>();
        keyring = keyringStore.get();
        file = fileStore.get();
        return FallbackCredentials(std::move(keyringStore), std::move(fileStore));
    }
    MemoryCredentials* keyring = nullptr;
    MemoryCredentials* file = nullptr;
};

TEST_F(FallbackLogic, AWriteTheKeyringRefusesGoesToTheFileAndIsNotLost) {
    auto store = make();
    keyring->failWrites = true;  // locked, or the user cancelled the new-keyring prompt
    ASSERT_TRUE(store.write(kPassword, "pw-1"));
    EXPECT_TRUE(store.keepsSecretsInFile());
    // The fake keys entries as "<kind>/<device>", so the password's empty device leaves a trailing
    // slash.
    EXPECT_EQ(file->secrets.at("stream-password/"), "pw-1");
    // A read after the refused write still finds the value in the file.
    EXPECT_EQ(store.read(kPassword), "pw-1") << "the next launch finds the same password";
}

// First half: the keyring refuses, so a read answers from the file and leaves the copy there.
// Second half: a fresh pair whose keyring accepts, so the same read copies the secret into the
// keyring and removes it from the file.
TEST_F(FallbackLogic, ASecretOnlyInTheFileMovesIntoTheKeyringOnceItTakesIt) {
    auto store = make();
    file->secrets["pairing-trust/TV-1"] = "dHJ1c3Q=";
    keyring->failWrites = true;
    EXPECT_EQ(store.read(kTrust), "dHJ1c3Q=");
    EXPECT_EQ(file->secrets.count("pairing-trust/TV-1"), 1u) << "kept until the keyring took it";
    EXPECT_TRUE(store.keepsSecretsInFile());

    keyring->failWrites = false;
    // make builds new fakes, so the file entry has to be planted again for the second store.
    auto later = make();
    file->secrets["pairing-trust/TV-1"] = "dHJ1c3Q=";
    EXPECT_EQ(later.read(kTrust), "dHJ1c3Q=");
    EXPECT_EQ(keyring->secrets.at("pairing-trust/TV-1"), "dHJ1c3Q=");
    EXPECT_EQ(file->secrets.count("pairing-trust/TV-1"), 0u);
    EXPECT_FALSE(later.keepsSecretsInFile());
}

// When both layers hold the key, the keyring's value is returned. The next write goes to the
// keyring and drops the stale file copy, so the two layers no longer disagree.
TEST_F(FallbackLogic, TheKeyringWinsAndAStaleFileCopyGoesWithTheNextWrite) {
    auto store = make();
    keyring->secrets["stream-password/"] = "in-keyring";
    file->secrets["stream-password/"] = "stale";
    EXPECT_EQ(store.read(kPassword), "in-keyring");
    ASSERT_TRUE(store.write(kPassword, "new"));
    EXPECT_EQ(keyring->secrets.at("stream-password/"), "new");
    EXPECT_EQ(file->secrets.count("stream-password/"), 0u);
    // Its result is not checked; the read after it shows neither layer still answers for the key.
    store.remove(kPassword);
    EXPECT_EQ(store.read(kPassword), std::nullopt);
}

// With a null keyring every write goes to the file. keepsSecretsInFile is false until the first
// write lands there.
TEST(FallbackWithoutKeyring, EverythingGoesToTheFile) {
    auto fileStore = std::make_unique<MemoryCredentials>();
    auto* file = fileStore.get();
    FallbackCredentials store(nullptr, std::move(fileStore));
    EXPECT_FALSE(store.keepsSecretsInFile());
    ASSERT_TRUE(store.write(kTrust, "t"));
    EXPECT_TRUE(store.keepsSecretsInFile());
    EXPECT_EQ(file->secrets.at("pairing-trust/TV-1"), "t");
}

// With the test session's gnome-keyring: first a collection that does not exist refuses the
// write, then the default (unlocked) collection takes the secret out of the file.
TEST(FallbackWithGnomeKeyring, ARefusedSecretWaitsInTheFileThenMovesIntoTheKeyring) {
    // Skips unless a session bus and a Secret Service are both present.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !SecretServiceCredentials::available()) {
        GTEST_SKIP() << "no Secret Service answers on the session bus";
    }
    TempDir dir;
    const auto path = dir.path() / "credentials.json";
    const CredentialKey key{"pairing-trust", "quillon-test-fallback-" + std::to_string(getpid())};
    {
        // A collection path that does not exist makes the keyring refuse, so the secret lands in
        // the file.
        FallbackCredentials store(std::make_unique<SecretServiceCredentials>(
                                      "/org/freedesktop/secrets/collection/quillon_missing"),
                                  std::make_unique<FileCredentials>(path));
        ASSERT_TRUE(store.write(key, "dHJ1c3Q="));
        EXPECT_TRUE(store.keepsSecretsInFile());
        EXPECT_EQ(FileCredentials(path).read(key), "dHJ1c3Q=");
        // A default-constructed SecretServiceCredentials reads the default collection, showing
        // nothing reached the keyring.
        EXPECT_EQ(SecretServiceCredentials().read(key), std::nullopt);
    }
    // A second store over the default collection: its first read moves the secret out of the file.
    FallbackCredentials store(std::make_unique<SecretServiceCredentials>(),
                              std::make_unique<FileCredentials>(path));
    EXPECT_EQ(store.read(key), "dHJ1c3Q=");
    EXPECT_EQ(SecretServiceCredentials().read(key), "dHJ1c3Q=");
    EXPECT_EQ(FileCredentials(path).read(key), std::nullopt) << "left the file once stored";
    EXPECT_FALSE(store.keepsSecretsInFile());
    // Removes the test's item, so the session keyring is left as it was found.
    EXPECT_TRUE(store.remove(key));
    EXPECT_EQ(SecretServiceCredentials().read(key), std::nullopt);
}

}  // namespace
}  // namespace quillon
