/*
 * Tests WavWriter in three cases. The rate and channel count of the first append fix the file's
 * format, and a later block in another format is refused without being written. A writer that gets
 * no sound leaves a zero-byte file at finish. A path inside a missing directory makes ok() false
 * and append report failed. The finished file is read back and checked in full by expectFloatWav.
 */
#include "tools/quillon-probe/wav_writer.h"

#include <gtest/gtest.h>

#include "probe_process.h"
#include "wav_expect.h"

namespace quillon {
namespace {

// Views the floats as their raw bytes, four per sample; the span is valid only while the vector
// lives.
std::span<const uint8_t> bytesOf(const std::vector<float>& samples) {
    return {reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 4};
}

TEST(WavWriter, KeepsTheFirstFormatAndPatchesSizesAtFinish) {
    TempDir dir;
    const auto path = dir.path() / "sound.wav";
    const std::vector<float> first{0.5f, -0.5f, 0.25f, -0.25f};
    const std::vector<float> other{1.0f, 1.0f, 1.0f};
    const std::vector<float> second{0.125f, -1.0f};
    {
        WavWriter wav(path.string());
        ASSERT_TRUE(wav.ok());
        EXPECT_EQ(wav.append(48000, 2, bytesOf(first)), WavWriter::Append::written);
        // A different rate is refused, and its samples must not appear in the file.
        EXPECT_EQ(wav.append(44100, 2, bytesOf(second)), WavWriter::Append::otherFormat);
        EXPECT_EQ(wav.append(48000, 1, bytesOf(other)), WavWriter::Append::otherFormat);
        EXPECT_EQ(wav.append(48000, 2, bytesOf(second)), WavWriter::Append::written);
        // Two accepted blocks: 4 samples over 2 channels is 2 frames, plus 2 samples is 1 frame, 3
        // in all.
        EXPECT_EQ(wav.frames(), 3u);
        EXPECT_TRUE(wav.finish());
    }
    // Read only after the scope above has closed, once the writer is gone.
    expectFloatWav(ProbeProcess::read(path), 48000, 2, {0.5f, -0.5f, 0.25f, -0.25f, 0.125f, -1.0f});
}

TEST(WavWriter, LeavesTheFileEmptyWithoutSound) {
    TempDir dir;
    const auto path = dir.path() / "silent.wav";
    {
        WavWriter wav(path.string());
        EXPECT_TRUE(wav.finish());
    }
    // Not even a header is written when no block was appended.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(WavWriter, ReportsAFileItCannotCreate) {
    TempDir dir;
    WavWriter wav((dir.path() / "missing" / "sound.wav").string());
    EXPECT_FALSE(wav.ok());
    const std::vector<float> block{0.0f};
    // With no file open, an append is reported as failed.
    EXPECT_EQ(wav.append(48000, 1, bytesOf(block)), WavWriter::Append::failed);
}

}  // namespace
}  // namespace quillon
