#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/serial_queue.h"

namespace quillon {

// The user's settings: one JSON object in $XDG_CONFIG_HOME/quillon/settings.json. Every
// assignment is written atomically by a writer thread of its own, so a large file never stalls
// the window; assignments that come faster than the disk are written once, together. A file that
// cannot be read as a JSON object, or that is too large or too deeply nested to be settings, is
// moved aside under a name of its own and the program starts on defaults. Main thread only.
class SettingsStore {
public:
    static constexpr size_t kMaxFileBytes = 1u << 20;
    static constexpr int kMaxDepth = 64;

    // Replaces a file's content atomically; the reason on failure.
    using FileWriter = std::function<std::optional<std::string>(const std::filesystem::path&,
                                                                std::string_view content)>;

    // `writer` defaults to replaceFileAtomically; tests slow it down.
    explicit SettingsStore(std::filesystem::path file, FileWriter writer = {});
    // Writes what is still pending.
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    static std::filesystem::path defaultPath();

    // A null value when the key is absent.
    nlohmann::json value(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    // Absent, or present but not an integer: nothing.
    std::optional<int64_t> integer(const std::string& key) const;

    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    // Returns once the file holds every assignment made before the call.
    void flush();

    const std::filesystem::path& path() const { return file_; }
    // True when the file found at start was unreadable and was kept aside.
    bool keptAside() const { return keptAside_.has_value(); }
    // Where it went (nothing when it could not be moved, or nothing was wrong).
    const std::optional<std::filesystem::path>& keptAsidePath() const { return keptAside_; }
    // True while writes fail (a folder that cannot be written, a full disk).
    bool writeFailed() const { return writeFailed_; }
    // One sentence for the window when the file was kept aside or cannot be written; else empty.
    std::string problem() const;

private:
    void scheduleWrite();
    void writePending();

    std::filesystem::path file_;
    const FileWriter writeFile_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::filesystem::path> keptAside_;
    std::atomic<bool> writeFailed_{false};

    std::mutex pendingLock_;  // guards pending_
    std::shared_ptr<const nlohmann::json> pending_;  // the latest snapshot not yet written
    SerialQueue writer_{"quillon.settings"};
};

}  // namespace quillon
