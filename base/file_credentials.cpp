#include "file_credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "store_texts.h"
#include "xdg_paths.h"

namespace quillon {

namespace {

std::string entryName(const CredentialKey& key) {
    return key.device.empty() ? key.kind : key.kind + "/" + key.device;
}

// Makes the directory (0700) and the file (0600) exist before anything secret is written, and
// takes read access away from others on a file that an older run or the user left open.
bool prepare(const std::filesystem::path& file) {
    std::error_code ec;
    if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), ec)) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return false;
        ::chmod(file.parent_path().c_str(), 0700);
    }
    // Never through a link: its target's mode would change instead.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

enum class Load { ok, missing, unreadable, link };

Load load(const std::filesystem::path& file, nlohmann::json& into) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return Load::link;
        // No file, or no folder to hold one.
        return errno == ENOENT || errno == ENOTDIR ? Load::missing : Load::unreadable;
    }
    const auto text = readWholeDescriptor(fd);
    ::close(fd);
    if (!text) return Load::unreadable;
    if (text->empty()) {
        into = nlohmann::json::object();
        return Load::ok;
    }
    into = nlohmann::json::parse(*text, nullptr, false);
    return into.is_object() ? Load::ok : Load::unreadable;
}

bool save(const std::filesystem::path& file, const nlohmann::json& all) {
    std::string text;
    try {
        text = all.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return false;  // a secret that is not UTF-8 text cannot go into JSON
    }
    if (auto failure = replaceFileAtomically(file, text)) {
        // The reason only; never the content.
        std::fprintf(stderr, "quillon: couldn't save credentials to %s (%s)\n", file.c_str(),
                     failure->c_str());
        return false;
    }
    return true;
}

}  // namespace

FileCredentials::FileCredentials(std::filesystem::path file) : file_(std::move(file)) {
    // A file left readable by others is closed up before it is used again; a link is refused.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    } else if (errno == ELOOP) {
        isLink_ = true;
    }
}

std::string FileCredentials::problem() const {
    std::lock_guard guard(lock_);
    if (isLink_) return storeTexts::secretsFileIsALink(file_);
    if (saveFailed_) return storeTexts::secretsNotSaved(file_.parent_path());
    if (keptAside_) return storeTexts::secretsKeptAside(*keptAside_);
    return {};
}

std::filesystem::path FileCredentials::defaultPath() {
    return xdgDataHome() / "quillon" / "credentials.json";
}

std::optional<std::string> FileCredentials::read(const CredentialKey& key) {
    std::lock_guard guard(lock_);
    nlohmann::json all;
    const Load loaded = load(file_, all);
    if (loaded == Load::link) isLink_ = true;
    if (loaded != Load::ok) return std::nullopt;
    const auto it = all.find(entryName(key));
    if (it == all.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool FileCredentials::write(const CredentialKey& key, const std::string& secret) {
    std::lock_guard guard(lock_);
    nlohmann::json all = nlohmann::json::object();
    const Load loaded = load(file_, all);
    if (loaded == Load::link) {
        isLink_ = true;
        return false;
    }
    if (loaded == Load::unreadable) {
        // Overwriting would lose the other secrets in it; keep the file aside for the user.
        keptAside_ = moveAside(file_);
        if (!keptAside_) return false;
        all = nlohmann::json::object();
    }
    all[entryName(key)] = secret;
    saveFailed_ = !(prepare(file_) && save(file_, all));
    return !saveFailed_;
}

bool FileCredentials::remove(const CredentialKey& key) {
    std::lock_guard guard(lock_);
    nlohmann::json all;
    const Load loaded = load(file_, all);
    if (loaded == Load::missing) return true;
    if (loaded != Load::ok) return false;
    if (all.erase(entryName(key)) == 0) return true;
    return prepare(file_) && save(file_, all);
}

}  // namespace quillon
