/*
 * Keeps secrets in an ordinary map under one string per key, the key's kind and device joined by a
 * slash, so reads, writes and removals all look up the same entry.
 */
#pragma once

#include "base/credential_store.h"

#include <map>

namespace quillon {

// A credential store in memory; `failWrites` makes it refuse, like a locked keyring.
class MemoryCredentials : public CredentialStore {
public:
    std::optional<std::string> read(const CredentialKey& key) override {
        auto it = secrets.find(name(key));
        return it == secrets.end() ? std::nullopt : std::optional(it->second);
    }
    bool write(const CredentialKey& key, const std::string& secret) override {
        // A refused write leaves the map as it was; reads and removals keep working while writes
        // fail.
        if (failWrites) return false;
        secrets[name(key)] = secret;
        return true;
    }
    // Reports true only when an entry was there to erase, so removing a missing key gives false.
    bool remove(const CredentialKey& key) override { return secrets.erase(name(key)) > 0; }

    std::map<std::string, std::string> secrets;
    bool failWrites = false;

private:
    static std::string name(const CredentialKey& key) { return key.kind + "/" + key.device; }
};

}  // namespace quillon
