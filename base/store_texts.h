/*
 * Builds the messages the settings and credential stores show the user. Each function puts the
 * given path, as a string, into one fixed sentence, so callers pick the message by picking the
 * function.
 */
#pragma once

#include <filesystem>
#include <string>

// What the settings and credential stores tell the user about their files.
namespace quillon::storeTexts {

// SettingsStore::problem returns this only while writes are not failing, because a write failure
// takes precedence.
inline std::string settingsKeptAside(const std::filesystem::path& aside) {
    return "Quillon couldn't read its settings, so it started with the defaults; the old file is "
           "kept as " + aside.string() + ".";
}

// Takes the settings file's parent folder. A bare file name has an empty parent path, so the
// sentence then names no folder.
inline std::string settingsNotSaved(const std::filesystem::path& folder) {
    return "Quillon can't save its settings in " + folder.string() +
           "; make that folder writable, or your choices are lost when Quillon quits.";
}

inline std::string secretsKeptAside(const std::filesystem::path& aside) {
    return "Quillon's secrets file couldn't be read, so it made a new stream password; pair your "
           "Apple TVs again (the old file is kept as " + aside.string() + ").";
}

inline std::string secretsNotSaved(const std::filesystem::path& folder) {
    return "Quillon can't save its secrets in " + folder.string() +
           "; make that folder writable, or pair your Apple TVs again after the next launch.";
}

inline std::string secretsFileIsALink(const std::filesystem::path& file) {
    return "Quillon won't use its secrets file " + file.string() +
           " because it is a symbolic link; replace it with a regular file.";
}

}  // namespace quillon::storeTexts
