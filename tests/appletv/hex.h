/*
 * Converts between hex text, plain text and byte vectors so tests can write published vectors as
 * printed; digits may be either case, and no input is checked.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Hex and text to bytes and back, for writing published test vectors as they are printed.
namespace quillon {

inline std::vector<uint8_t> fromHex(std::string_view hex) {
    auto nibble = [](char c) { return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
    std::vector<uint8_t> out;
    // Only whole pairs are read, so an odd trailing digit is dropped: "abc" gives the single byte
    // 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

inline std::array<uint8_t, 32> hex32(std::string_view hex) {
    std::array<uint8_t, 32> out{};
    const auto bytes = fromHex(hex);
    // Shorter input leaves trailing zeros in the array, and longer input is cut at 32 bytes.
    for (size_t i = 0; i < out.size() && i < bytes.size(); ++i) out[i] = bytes[i];
    return out;
}

template <typename Bytes>
std::string toHex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

inline std::vector<uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace quillon
