/*
 * Encodes and decodes standard padded Base64 over the 64-letter alphabet, where valueOf maps a
 * character back to its 6-bit value or -1. Encoding packs up to three bytes into a 24-bit group
 * and emits four letters, padding with '=' for a short tail. Decoding accepts only whole quartets,
 * '=' only at the end, and zero spare bits.
 */
#include "base64.h"

#include <array>

namespace quillon {

namespace {
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(std::span<const uint8_t> bytes) {
    std::string out;
    // Each started group of three bytes gives four characters: 5 bytes reserve (5+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (n > 1) group |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2) group |= bytes[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // Example: the single byte 0x4D gives group 0x4D0000, letters 19 and 16, then two pads, so
        // "TQ==".
        out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    // Empty text passes this check and yields an empty vector.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // An '=' before the last quartet is not counted as padding, so valueOf rejects it.
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is not padding
        std::array<int, 4> v{};
        for (int k = 0; k < 4 - padding; ++k) {
            v[k] = valueOf(text[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        const uint32_t group = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 |
                               uint32_t(v[3]);
        // Bits below the last whole byte must be zero, so each byte string has one spelling.
        if ((padding == 1 && (group & 0xFF)) || (padding == 2 && (group & 0xFFFF)))
            return std::nullopt;
        out.push_back(uint8_t(group >> 16));
        if (padding < 2) out.push_back(uint8_t(group >> 8));
        if (padding < 1) out.push_back(uint8_t(group));
    }
    return out;
}

}  // namespace quillon
