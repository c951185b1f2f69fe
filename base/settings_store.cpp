#include "settings_store.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "atomic_file.h"
#include "store_texts.h"
#include "xdg_paths.h"

namespace quillon {

namespace {

// The deepest nesting of arrays and objects in `text`, counted without parsing, so that a file
// made to be nested a hundred thousand levels deep never reaches the parser or the writer.
bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file, FileWriter writer)
    : file_(std::move(file)), writeFile_(writer ? std::move(writer) : FileWriter(replaceFileAtomically)) {
    int error = 0;
    const auto text = readWholeFile(file_, &error, kMaxFileBytes);
    if (!text && error == ENOENT) return;  // first launch

    if (text && !nestsDeeperThan(*text, kMaxDepth)) {
        auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
    }
    // Keep the user's file for inspection instead of overwriting it with defaults at the next set.
    keptAside_ = moveAside(file_);
    std::fprintf(stderr, "quillon: settings file %s is unreadable; %s%s, starting on defaults\n",
                 file_.c_str(), keptAside_ ? "moved it to " : "it could not be moved aside",
                 keptAside_ ? keptAside_->c_str() : "");
}

SettingsStore::~SettingsStore() {
    flush();
    writer_.stop();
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
    scheduleWrite();
}

void SettingsStore::remove(const std::string& key) {
    values_.erase(key);
    scheduleWrite();
}

std::string SettingsStore::problem() const {
    if (writeFailed_) return storeTexts::settingsNotSaved(file_.parent_path());
    if (keptAside_) return storeTexts::settingsKeptAside(*keptAside_);
    return {};
}

void SettingsStore::flush() {
    writer_.sync([] {});
}

// The main thread hands over a copy; the writer takes the latest one there is when it runs.
void SettingsStore::scheduleWrite() {
    auto snapshot = std::make_shared<const nlohmann::json>(values_);
    std::lock_guard guard(pendingLock_);
    const bool queued = pending_ != nullptr;
    pending_ = std::move(snapshot);
    if (!queued) writer_.async([this] { writePending(); });
}

void SettingsStore::writePending() {
    std::shared_ptr<const nlohmann::json> snapshot;
    {
        std::lock_guard guard(pendingLock_);
        snapshot = std::move(pending_);
        pending_ = nullptr;
    }
    if (!snapshot) return;
    std::error_code ec;
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
    std::optional<std::string> failure;
    if (ec) {
        failure = ec.message();
    } else {
        // Invalid UTF-8 in a string is replaced rather than thrown: a setting must never crash us.
        const std::string text =
            snapshot->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        failure = writeFile_(file_, text);
    }
    // One line on stderr per failing spell is enough to find a broken disk.
    if (!failure) {
        writeFailed_ = false;
    } else if (!writeFailed_.exchange(true)) {
        std::fprintf(stderr, "quillon: couldn't save settings to %s (%s)\n", file_.c_str(),
                     failure->c_str());
    }
}

}  // namespace quillon
