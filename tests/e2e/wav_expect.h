/*
 * Checks a 32-bit float WAV file byte by byte. le32 and le16 read little-endian fields out of a
 * std::string, and expectFloatWav uses them to compare the whole 58-byte header, RIFF, an 18-byte
 * fmt chunk, a fact chunk and the data chunk head, before it compares every sample.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quillon {

// Each char is cast to uint8_t before widening so that bytes of 0x80 and above don't sign-extend
// into the higher bits; the bytes 0x01 0x02 0x00 0x00 read as 0x0201.
inline uint32_t le32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

inline uint16_t le16(const std::string& bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

// Checks a whole 32-bit float WAV file: the header a player reads, and every sample.
inline void expectFloatWav(const std::string& file, uint32_t rate, uint16_t channels,
                           const std::vector<float>& samples) {
    const uint32_t dataBytes = uint32_t(samples.size() * 4);
    // 58 header bytes are 12 for RIFF/WAVE, 26 for fmt (8 plus 18), 12 for fact and 8 for the data
    // head; the RIFF size at offset 4 counts everything after its first 8 bytes, hence 50 plus the
    // data.
    ASSERT_EQ(file.size(), 58 + dataBytes);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(file, 4), 50 + dataBytes);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(file, 16), 18u);
    EXPECT_EQ(le16(file, 20), 3u) << "IEEE float";
    EXPECT_EQ(le16(file, 22), channels);
    EXPECT_EQ(le32(file, 24), rate);
    EXPECT_EQ(le32(file, 28), rate * channels * 4u);
    EXPECT_EQ(le16(file, 32), channels * 4u);
    EXPECT_EQ(le16(file, 34), 32u);
    EXPECT_EQ(le16(file, 36), 0u);
    EXPECT_EQ(file.substr(38, 4), "fact");
    EXPECT_EQ(le32(file, 42), 4u);
    // fact holds frames, not samples: six samples in two channels give 3.
    EXPECT_EQ(le32(file, 46), samples.size() / channels);
    EXPECT_EQ(file.substr(50, 4), "data");
    EXPECT_EQ(le32(file, 54), dataBytes);
    std::vector<float> written(samples.size());
    // The raw bytes go back into floats so every sample is compared exactly.
    std::memcpy(written.data(), file.data() + 58, dataBytes);
    EXPECT_EQ(written, samples);
}

}  // namespace quillon
