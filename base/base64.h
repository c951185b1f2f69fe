#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Base64 of RFC 4648 with padding and no line breaks.
std::string base64Encode(std::span<const uint8_t> bytes);
// Nothing for text that is not canonical padded Base64 (wrong length, stray characters).
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace quillon
