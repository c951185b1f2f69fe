#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillon {

// The user's settings: one JSON object in $XDG_CONFIG_HOME/quillon/settings.json. Every
// assignment writes the whole file atomically. A file that cannot be read as a JSON object is
// moved aside to settings.json.bad and the program starts on defaults. Main thread only.
class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path file);
    static std::filesystem::path defaultPath();

    // A null value when the key is absent.
    nlohmann::json value(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    // Absent, or present but not an integer: nothing.
    std::optional<int64_t> integer(const std::string& key) const;

    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);

    const std::filesystem::path& path() const { return file_; }
    // True when the file found at start was unreadable and was kept aside.
    bool keptAside() const { return keptAside_; }

private:
    void write() const;

    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
    bool keptAside_ = false;
};

}  // namespace quillon
