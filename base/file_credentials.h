#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "credential_store.h"

namespace quillon {

// Secrets in one JSON object in a file only the user can read (mode 0600), for desktops without
// a Secret Service. Keys: "stream-password" and "pairing-trust/<device id>".
class FileCredentials : public CredentialStore {
public:
    explicit FileCredentials(std::filesystem::path file);
    static std::filesystem::path defaultPath();  // $XDG_DATA_HOME/quillon/credentials.json

    std::optional<std::string> read(const CredentialKey& key) override;
    bool write(const CredentialKey& key, const std::string& secret) override;
    bool remove(const CredentialKey& key) override;
    std::string problem() const override;

    const std::filesystem::path& path() const { return file_; }

private:
    std::filesystem::path file_;
    mutable std::mutex lock_;  // serialises read-modify-write of file_; guards the fields below
    bool isLink_ = false;
    bool saveFailed_ = false;
    std::optional<std::filesystem::path> keptAside_;
};

}  // namespace quillon
