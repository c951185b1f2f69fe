#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// The whole content of a file, or nothing when it cannot be read; `error` gets errno, EFBIG
// when the file holds more than `maxBytes`.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, int* error = nullptr,
                                         size_t maxBytes = SIZE_MAX);

// The same from an open descriptor, which stays open.
std::optional<std::string> readWholeDescriptor(int fd, int* error = nullptr,
                                               size_t maxBytes = SIZE_MAX);

// Moves a damaged file out of the way under a name of its own, "<name>.bad-<UTC time>", never
// replacing an earlier one. Returns the new path, or nothing when it could not be moved.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file);

// Replaces `file` so that a crash leaves either the old or the new content: a 0600 temporary
// file in the same directory, fsync, rename, fsync of the directory. Returns the reason on
// failure, nothing on success.
std::optional<std::string> replaceFileAtomically(const std::filesystem::path& file,
                                                 std::string_view content);

}  // namespace quillon
