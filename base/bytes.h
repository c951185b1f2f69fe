#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// Big-endian reads and writes. Every wire format of ours goes through these.
namespace quillon {

inline void appendU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline void appendU64(std::vector<uint8_t>& out, uint64_t v) {
    appendU32(out, uint32_t(v >> 32));
    appendU32(out, uint32_t(v));
}

// A binary64 goes out as its bit pattern, high word first.
inline void appendF64(std::vector<uint8_t>& out, double v) { appendU64(out, std::bit_cast<uint64_t>(v)); }

inline void appendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The readers expect the caller to have checked that the bytes exist.
inline uint16_t readU16(std::span<const uint8_t> in, size_t at) {
    return uint16_t((uint16_t(in[at]) << 8) | in[at + 1]);
}

inline uint32_t readU32(std::span<const uint8_t> in, size_t at) {
    return (uint32_t(in[at]) << 24) | (uint32_t(in[at + 1]) << 16) | (uint32_t(in[at + 2]) << 8) |
           uint32_t(in[at + 3]);
}

inline uint64_t readU64(std::span<const uint8_t> in, size_t at) {
    return (uint64_t(readU32(in, at)) << 32) | readU32(in, at + 4);
}

inline double f64(std::span<const uint8_t> in, size_t at) { return std::bit_cast<double>(readU64(in, at)); }

// Writes into a fixed buffer, for hot paths that must not allocate.
inline void putU16(uint8_t* out, uint16_t v) {
    out[0] = uint8_t(v >> 8);
    out[1] = uint8_t(v);
}

inline void putU32(uint8_t* out, uint32_t v) {
    out[0] = uint8_t(v >> 24);
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
}

inline void putU64(uint8_t* out, uint64_t v) {
    putU32(out, uint32_t(v >> 32));
    putU32(out + 4, uint32_t(v));
}

}  // namespace quillon
