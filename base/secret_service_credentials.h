#pragma once

#include <string>

#include "credential_store.h"

namespace quillon {

// Secrets in the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret, schema
// "org.quillon.Credential" with the attributes "kind" and, for pairing trusts, "device". Items
// go to the default collection unless told another (an alias or a collection's object path).
// The calls block on D-Bus; any thread.
class SecretServiceCredentials : public CredentialStore {
public:
    explicit SecretServiceCredentials(std::string collection = "default")
        : collection_(std::move(collection)) {}

    // True when a Secret Service answers on the session bus.
    static bool available();

    std::optional<std::string> read(const CredentialKey& key) override;
    bool write(const CredentialKey& key, const std::string& secret) override;
    bool remove(const CredentialKey& key) override;

private:
    const std::string collection_;
};

}  // namespace quillon
