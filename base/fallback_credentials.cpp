#include "fallback_credentials.h"

namespace quillon {

FallbackCredentials::FallbackCredentials(std::unique_ptr<CredentialStore> keyring,
                                         std::unique_ptr<CredentialStore> file)
    : keyring_(std::move(keyring)), file_(std::move(file)) {}

std::optional<std::string> FallbackCredentials::read(const CredentialKey& key) {
    if (keyring_) {
        if (auto found = keyring_->read(key)) return found;
    }
    auto found = file_->read(key);
    if (!found) return std::nullopt;
    // Kept in the file by a run without a keyring, or one whose keyring refused it.
    if (keyring_ && keyring_->write(key, *found)) {
        file_->remove(key);
    } else {
        inFile_ = true;
    }
    return found;
}

bool FallbackCredentials::write(const CredentialKey& key, const std::string& secret) {
    if (keyring_ && keyring_->write(key, secret)) {
        // An older copy in the file would only linger there.
        file_->remove(key);
        return true;
    }
    if (!file_->write(key, secret)) return false;
    inFile_ = true;
    return true;
}

bool FallbackCredentials::remove(const CredentialKey& key) {
    const bool fromKeyring = !keyring_ || keyring_->remove(key);
    const bool fromFile = file_->remove(key);
    return fromKeyring && fromFile;
}

}  // namespace quillon
