/*
 * Checks where the pairing memory keeps things: a generated ID and each known box's name go to the
 * settings file, and each box's trust goes only to the credential store, Base64-encoded under
 * pairing-trust/ plus the id. Legacy settings that still hold a trust in clear text are moved on
 * construction. Values that cannot be read count as absent. Each test uses a fresh settings file
 * in a temporary directory and an in-memory credential store.
 */
#include "pairing/pairing_memory.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/base64.h"
#include "tests/base/temp_dir.h"
#include "tests/model/memory_credentials.h"

namespace quillon {
namespace {

Pairing::Key keyOf(uint8_t fill) {
    Pairing::Key key{};
    key.fill(fill);
    return key;
}

class PairingMemoryTest : public ::testing::Test {
protected:
    SettingsStore& settings() { return *settings_; }
    nlohmann::json known() { return settings().value(PairingMemory::kKnownKey); }
    // A fresh store over the same file: what the next launch would read, once the writes are done.
    SettingsStore reopened() {
        // Flushes first, so pending writes are on disk before a second store reads the file.
        settings_->flush();
        return SettingsStore(dir_.path() / "settings.json");
    }

    // Declared before settings_, whose file path it provides.
    TempDir dir_;
    std::unique_ptr<SettingsStore> settings_ =
        std::make_unique<SettingsStore>(dir_.path() / "settings.json");
    MemoryCredentials credentials;
};

TEST_F(PairingMemoryTest, MyIDIsAnUpperCaseUUIDKeptUntilDeleted) {
    PairingMemory memory(settings(), credentials);
    const std::string first = memory.myID();
    // The pattern is an upper-case version 4 UUID: a 4 opens the third group, and 8, 9, A or B
    // opens the fourth.
    EXPECT_TRUE(std::regex_match(
        first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << first;
    EXPECT_EQ(memory.myID(), first);
    EXPECT_EQ(reopened().string(PairingMemory::kMyIDKey), first);
    settings().remove(PairingMemory::kMyIDKey);
    // With the key removed, a new ID is generated.
    EXPECT_NE(memory.myID(), first);
}

TEST_F(PairingMemoryTest, NamesGoToTheSettingsAndTrustsOnlyToTheCredentialStore) {
    PairingMemory memory(settings(), credentials);
    memory.remember("TV-1", "Living Room", keyOf(1));
    memory.remember("TV-2", "Bedroom", keyOf(2));
    // Remembering an id again replaces both its name and its trust.
    memory.remember("TV-1", "Den", keyOf(3));
    EXPECT_EQ(known(), nlohmann::json({{"TV-1", {{"name", "Den"}}}, {"TV-2", {{"name", "Bedroom"}}}}));
    EXPECT_EQ(credentials.secrets.at("pairing-trust/TV-1"), base64Encode(keyOf(3)));
    EXPECT_EQ(memory.trust("TV-1"), keyOf(3));
    EXPECT_EQ(memory.trust("TV-3"), std::nullopt);
    EXPECT_EQ(memory.trust(""), std::nullopt);

    // Forgetting takes the name and the trust, so the next connection asks for the number.
    memory.forget("TV-1");
    EXPECT_EQ(known(), nlohmann::json({{"TV-2", {{"name", "Bedroom"}}}}));
    EXPECT_EQ(memory.trust("TV-1"), std::nullopt);
    EXPECT_EQ(credentials.secrets.count("pairing-trust/TV-1"), 0u);

    // An unknown id leaves the entries as they were, rewritten.
    memory.forget("never-paired");
    // Reading a reopened store shows the rewrite reached the file.
    EXPECT_EQ(reopened().value(PairingMemory::kKnownKey),
              nlohmann::json({{"TV-2", {{"name", "Bedroom"}}}}));
}

TEST_F(PairingMemoryTest, TrustsThatCannotBeReadAreAbsent) {
    // Sets up a trust of the wrong length, one that is not Base64, and a known list that is not an
    // object.
    credentials.secrets["pairing-trust/short"] = base64Encode(std::vector<uint8_t>(31, 1));
    credentials.secrets["pairing-trust/garbled"] = "not base64!";
    settings().set(PairingMemory::kKnownKey, "not a dictionary");
    PairingMemory memory(settings(), credentials);
    EXPECT_EQ(memory.trust("short"), std::nullopt);
    EXPECT_EQ(memory.trust("garbled"), std::nullopt);
    // Forgetting over the unreadable list rewrites it as an empty object.
    memory.forget("short");
    EXPECT_EQ(known(), nlohmann::json::object());
}

TEST_F(PairingMemoryTest, ALegacyTrustMovesIntoTheStoreAndLeavesTheSettingsOnlyOnceStored) {
    const nlohmann::json legacy = {
        {"TV-1", {{"name", "Den"}, {"trust", base64Encode(keyOf(7))}}},
        {"TV-2", {{"name", "Attic"}, {"trust", "%%%"}}},
        {"TV-3", {{"name", "Hall"}}},
    };
    settings().set(PairingMemory::kKnownKey, legacy);

    // A store that refuses keeps the clear trust where it was, and it still counts.
    credentials.failWrites = true;
    {
        PairingMemory memory(settings(), credentials);
        EXPECT_EQ(known()["TV-1"]["trust"], base64Encode(keyOf(7)));
        EXPECT_EQ(memory.trust("TV-1"), keyOf(7));
    }

    credentials.failWrites = false;
    // A new memory with a working store moves TV-1's legacy trust into it.
    PairingMemory memory(settings(), credentials);
    EXPECT_EQ(credentials.secrets.at("pairing-trust/TV-1"), base64Encode(keyOf(7)));
    EXPECT_EQ(memory.trust("TV-1"), keyOf(7));
    // A legacy text that is not Base64 is no trust.
    EXPECT_EQ(memory.trust("TV-2"), std::nullopt);
    // Every trust field is gone from the file, including TV-2's unreadable one, while the names
    // and the entry that had no trust stay.
    EXPECT_EQ(reopened().value(PairingMemory::kKnownKey),
              nlohmann::json({{"TV-1", {{"name", "Den"}}},
                              {"TV-2", {{"name", "Attic"}}},
                              {"TV-3", {{"name", "Hall"}}}}));
}

}  // namespace
}  // namespace quillon
