#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// The whole content of a file, or nothing when it cannot be read; `error` gets errno.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, int* error = nullptr);

// Replaces `file` so that a crash leaves either the old or the new content: a 0600 temporary
// file in the same directory, fsync, rename, fsync of the directory. Returns the reason on
// failure, nothing on success.
std::optional<std::string> replaceFileAtomically(const std::filesystem::path& file,
                                                 std::string_view content);

}  // namespace quillon
