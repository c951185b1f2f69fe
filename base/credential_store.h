#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quillon {

// Secrets: the stream password and one pairing trust per remembered device. Values are text
// (binary trusts are stored Base64-encoded by the caller).
struct CredentialKey {
    std::string kind;    // "stream-password" or "pairing-trust"
    std::string device;  // the device id for "pairing-trust", else empty
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::optional<std::string> read(const CredentialKey& key) = 0;
    virtual bool write(const CredentialKey& key, const std::string& secret) = 0;
    virtual bool remove(const CredentialKey& key) = 0;
    // One sentence for the window about what went wrong with the store; empty when nothing did.
    virtual std::string problem() const { return {}; }
    // True once a secret is kept in the private file rather than in a keyring, so the window
    // can say so.
    virtual bool keepsSecretsInFile() const { return false; }
};

// The Secret Service when one answers on the session bus, with the 0600 file under
// $XDG_DATA_HOME/quillon/credentials.json behind it for whatever the Secret Service refuses or
// does not hold; only the file when no Secret Service answers.
std::unique_ptr<CredentialStore> openCredentialStore();

}  // namespace quillon
