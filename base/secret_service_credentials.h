#pragma once

#include "credential_store.h"

namespace quillon {

// Secrets in the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret, schema
// "org.quillon.Credential" with the attributes "kind" and, for pairing trusts, "device". Items
// go to the default collection. The calls block on D-Bus; any thread.
class SecretServiceCredentials : public CredentialStore {
public:
    // True when a Secret Service answers on the session bus.
    static bool available();

    std::optional<std::string> read(const CredentialKey& key) override;
    bool write(const CredentialKey& key, const std::string& secret) override;
    bool remove(const CredentialKey& key) override;
};

}  // namespace quillon
