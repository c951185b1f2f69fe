#pragma once

#include <atomic>
#include <memory>

#include "credential_store.h"

namespace quillon {

// The credential store the program uses, which never loses a secret: the Secret Service first,
// the private file second. A secret found only in the file moves into the Secret Service and
// leaves the file once stored there; a write the Secret Service refuses (a locked keyring, a
// cancelled prompt, no default collection) goes to the file instead. Any thread.
class FallbackCredentials : public CredentialStore {
public:
    // `keyring` may be null: no Secret Service answers, everything goes to `file`.
    FallbackCredentials(std::unique_ptr<CredentialStore> keyring,
                        std::unique_ptr<CredentialStore> file);

    std::optional<std::string> read(const CredentialKey& key) override;
    bool write(const CredentialKey& key, const std::string& secret) override;
    bool remove(const CredentialKey& key) override;
    bool keepsSecretsInFile() const override { return inFile_; }
    // The file is the one store that can be damaged on disk.
    std::string problem() const override { return file_->problem(); }

private:
    const std::unique_ptr<CredentialStore> keyring_;
    const std::unique_ptr<CredentialStore> file_;
    std::atomic<bool> inFile_ = false;  // some secret lives in the file now
};

}  // namespace quillon
