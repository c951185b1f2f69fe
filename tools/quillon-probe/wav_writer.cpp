/*
 * Builds a WAV file of 32-bit float samples one block at a time. The first append fixes the rate
 * and channel count and writes a header at offset 0. Each append then seeks to the end and adds
 * raw sample bytes. finish rebuilds the same 58-byte header with the final data and frame counts
 * and closes the file. Once a write fails, failed_ stays set and every later append returns
 * failed.
 */
#include "wav_writer.h"

#include <limits>
#include <vector>

namespace quillon {

namespace {
// WAVE format tag for IEEE float; such files also carry the fact chunk written in writeHeader.
constexpr uint16_t kFormatIeeeFloat = 3;
// RIFF sizes are 32-bit: stop before the data would make them wrap.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - WavWriter::kHeaderSize;

// WAV numbers are little-endian, unlike our wire formats.
void appendLe16(std::vector<uint8_t>& out, uint16_t v) {
    // Low byte first: 0x1234 becomes 0x34, 0x12.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    appendLe16(out, uint16_t(v));
    appendLe16(out, uint16_t(v >> 16));
}

// Copies only the four letters, leaving out the literal's terminating NUL.
void appendTag(std::vector<uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}
}  // namespace

// fopen may give null; ok() is then false, append returns failed and finish returns false.
WavWriter::WavWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}

WavWriter::~WavWriter() { finish(); }

// Layout: RIFF/size/WAVE 12 bytes, fmt chunk 8+18, fact chunk 12, data chunk header 8, which makes
// 58 = kHeaderSize.
bool WavWriter::writeHeader() {
    const uint32_t dataBytes = uint32_t(dataBytes_);
    // Bytes per frame: stereo gives 8, so at 48000 Hz the byte rate written below is 384000.
    const uint16_t blockAlign = uint16_t(channels_ * 4);
    std::vector<uint8_t> header;
    header.reserve(kHeaderSize);
    appendTag(header, "RIFF");
    appendLe32(header, uint32_t(kHeaderSize - 8 + dataBytes));
    appendTag(header, "WAVE");
    appendTag(header, "fmt ");
    appendLe32(header, 18);
    appendLe16(header, kFormatIeeeFloat);
    appendLe16(header, uint16_t(channels_));
    appendLe32(header, rate_);
    appendLe32(header, rate_ * blockAlign);
    appendLe16(header, blockAlign);
    appendLe16(header, 32);
    appendLe16(header, 0);
    // Formats other than integer PCM carry a fact chunk with the frame count.
    appendTag(header, "fact");
    appendLe32(header, 4);
    appendLe32(header, uint32_t(frames()));
    appendTag(header, "data");
    appendLe32(header, dataBytes);
    // The header is rewritten in place over the old one, so the position must go back to 0 first.
    return std::fseek(file_.get(), 0, SEEK_SET) == 0 &&
           std::fwrite(header.data(), 1, header.size(), file_.get()) == header.size();
}

WavWriter::Append WavWriter::append(uint32_t rate, int channels, std::span<const uint8_t> samples) {
    if (!ok()) return Append::failed;
    if (channels_ == 0) {
        rate_ = rate;
        channels_ = channels;
        if (!writeHeader()) {
            failed_ = true;
            return Append::failed;
        }
    } else if (rate != rate_ || channels != channels_) {
        return Append::otherFormat;
    }
    // A block that would pass the cap is refused whole without setting failed_, so finish still
    // writes valid sizes for what is there.
    if (dataBytes_ + samples.size() > kMaxDataBytes) return Append::full;
    if (std::fseek(file_.get(), 0, SEEK_END) != 0 ||
        std::fwrite(samples.data(), 1, samples.size(), file_.get()) != samples.size()) {
        failed_ = true;
        return Append::failed;
    }
    dataBytes_ += samples.size();
    return Append::written;
}

// file_ is released here, so a second call, such as the destructor's, returns false at once.
bool WavWriter::finish() {
    if (!file_) return false;
    // Without a first block there is no format to describe: the file stays empty.
    const bool written = channels_ == 0 || failed_ || writeHeader();
    const bool closed = std::fclose(file_.release()) == 0;
    return written && closed && !failed_;
}

}  // namespace quillon
