#pragma once

#include "base/credential_store.h"
#include "base/settings_store.h"
#include "pairing/pairing.h"

#include <optional>
#include <string>

namespace quillon {

// What this computer keeps about pairing: its own pairing identity ("pairing.myID"), the names of
// the remembered boxes ("pairing.known" in the settings) and their trusts, which are secrets and
// live only in the credential store, one item per box id. Main thread only.
class PairingMemory {
public:
    static constexpr const char* kMyIDKey = "pairing.myID";
    static constexpr const char* kKnownKey = "pairing.known";

    // Moves trusts that an older version left in the settings into the credential store.
    PairingMemory(SettingsStore& settings, CredentialStore& credentials);

    // This computer's pairing identity, an upper-case UUID made on first use.
    std::string myID();
    // The trust held for a box id, or nothing (also when the store cannot be read).
    std::optional<Pairing::Key> trust(const std::string& deviceID);
    // Keeps the box's name and its trust under its id, replacing what was kept for that id.
    void remember(const std::string& deviceID, const std::string& name, const Pairing::Key& trust);
    // Drops the box's entry and its trust; the next connection asks for the number again.
    void forget(const std::string& deviceID);

private:
    nlohmann::json known() const;
    void moveLegacyTrusts();

    SettingsStore& settings_;
    CredentialStore& credentials_;
};

// A random (version 4) UUID in upper case, as "pairing.myID" holds it.
std::string newUpperCaseUUID();

}  // namespace quillon
