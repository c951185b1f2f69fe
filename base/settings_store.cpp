#include "settings_store.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "atomic_file.h"
#include "xdg_paths.h"

namespace quillon {

namespace {

// Settings are written at every assignment; one line on stderr is enough to find a broken disk.
void reportWriteFailure(const std::filesystem::path& file, const std::string& why) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    std::fprintf(stderr, "quillon: couldn't save settings to %s (%s)\n", file.c_str(), why.c_str());
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {
    int error = 0;
    const auto text = readWholeFile(file_, &error);
    if (!text && error == ENOENT) return;  // first launch

    if (text) {
        auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
    }
    // Keep the user's file for inspection instead of overwriting it with defaults at the next set.
    std::filesystem::path aside = file_;
    aside += ".bad";
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    keptAside_ = true;
    std::fprintf(stderr, "quillon: settings file %s is unreadable; %s, starting on defaults\n",
                 file_.c_str(),
                 ec ? "it could not be moved aside" : "moved it to settings.json.bad");
}

std::filesystem::path SettingsStore::defaultPath() {
    return xdgConfigHome() / "quillon" / "settings.json";
}

nlohmann::json SettingsStore::value(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nlohmann::json() : *it;
}

std::optional<std::string> SettingsStore::string(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<int64_t> SettingsStore::integer(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // Only JSON integers count: 20.0, "20" and true are not integers.
    if (it->is_number_unsigned()) {
        const auto v = it->get<uint64_t>();
        if (v > uint64_t(INT64_MAX)) return std::nullopt;
        return int64_t(v);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

void SettingsStore::set(const std::string& key, nlohmann::json value) {
    values_[key] = std::move(value);
    write();
}

void SettingsStore::remove(const std::string& key) {
    values_.erase(key);
    write();
}

void SettingsStore::write() const {
    std::error_code ec;
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) {
        reportWriteFailure(file_, ec.message());
        return;
    }
    // Invalid UTF-8 in a string is replaced rather than thrown: a setting must never crash us.
    const std::string text =
        values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (auto failure = replaceFileAtomically(file_, text)) reportWriteFailure(file_, *failure);
}

}  // namespace quillon
