#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

namespace quillon {

// Writes sound blocks into a WAV file of 32-bit IEEE float samples. The first block fixes the
// rate and channel count; the RIFF sizes are patched in `finish`, so a file is only complete
// once it has been called (the destructor calls it too).
class WavWriter {
  public:
    enum class Append { written, otherFormat, full, failed };

    static constexpr size_t kHeaderSize = 58;

    // Creates (truncates) the file; `ok()` tells whether that worked.
    explicit WavWriter(const std::string& path);
    ~WavWriter();

    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool ok() const { return file_ != nullptr && !failed_; }
    // `samples` are frames × channels binary32 values, little-endian, interleaved.
    Append append(uint32_t rate, int channels, std::span<const uint8_t> samples);
    // Writes the final sizes. Returns false when some write failed.
    bool finish();

    uint64_t frames() const { return channels_ == 0 ? 0 : dataBytes_ / (uint64_t(channels_) * 4); }

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    bool writeHeader();

    std::unique_ptr<std::FILE, FileCloser> file_;
    uint32_t rate_ = 0;
    int channels_ = 0;
    uint64_t dataBytes_ = 0;
    bool failed_ = false;
};

}  // namespace quillon
