#pragma once

#include "base/pixel_buffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

extern "C" {
struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

namespace quillon {

enum class H264Backend { vaapi, nvenc, qsv, x264 };

// What one H.264 encoder is opened with.
struct H264Settings {
    int32_t width = 0;
    int32_t height = 0;
    int64_t bitrate = 0;  // average bits per second
    double fps = 30;      // expected pictures per second; as opened, never 0 or NaN
    ColorAttachments color;
    // Nothing: the first hardware encoder that opens, else libx264.
    std::optional<H264Backend> backend;
    // The part of the ceiling's one-second buffer the first pictures may spend at once: less
    // when a stream that went just before has spent it.
    double initialFullness = 0.9;
    // libx264 only. The encoder chooses the preset while it runs (PresetChooser). Threads cut one
    // picture into slices; 0 means half the cores, 2 to 4.
    std::string x264Preset = "ultrafast";
    int x264Threads = 0;
};

struct CodecContextFree {
    void operator()(AVCodecContext* context) const;
};
struct FrameFree {
    void operator()(AVFrame* frame) const;
};
struct PacketFree {
    void operator()(AVPacket* packet) const;
};
struct BufferUnref {
    void operator()(AVBufferRef* buffer) const;
};
struct BufferPoolFree {
    void operator()(AVBufferPool* pool) const;
};

// One opened libavcodec H.264 encoder that takes NV12 pixel buffers and gives Annex-B access
// units. Used from one thread at a time.
class LibavH264Codec {
public:
    // The ceiling's buffer in bits: what a stream may spend above its refill within one second.
    static int64_t bufferBits(int64_t bitrate);

    // Nothing when no encoder opens; `error` is then libx264's (or the asked backend's) AVERROR.
    static std::unique_ptr<LibavH264Codec> open(const H264Settings& settings, int& error);
    ~LibavH264Codec();

    // As opened: `backend` names the encoder that opened.
    const H264Settings& settings() const { return settings_; }

    // Submits one picture of the opened size in NV12; `pts` is in microseconds. A forced
    // keyframe is an IDR picture. Once this and `receive` have run until EAGAIN, the encoder
    // keeps nothing that points into `picture`.
    int send(const PixelBuffer& picture, int64_t pts, bool keyframe);
    // The rate at which pictures really come, so that the ceiling holds per second of capture
    // time whatever rate the codec was opened with. Only libx264 takes it while running.
    void pace(double fps);
    // Asks for every picture still inside; afterwards `receive` ends with AVERROR_EOF.
    int sendEnd();
    // 0 with `packet()` filled until `releasePacket`, else AVERROR(EAGAIN) or AVERROR_EOF.
    int receive();
    const AVPacket& packet() const { return *packet_; }
    void releasePacket();

    // The codec's global header (Annex-B parameter sets) when it has one; usually empty, as
    // parameter sets come in front of every keyframe.
    std::span<const uint8_t> globalHeader() const;

private:
    LibavH264Codec() = default;
    int tryOpen(H264Backend backend);
    int configureHardwareFrames();
    AVFrame* stage(const PixelBuffer& picture);

    H264Settings settings_;
    H264Backend backend_ = H264Backend::x264;
    std::unique_ptr<AVCodecContext, CodecContextFree> context_;
    std::unique_ptr<AVBufferRef, BufferUnref> device_;      // VAAPI only
    std::unique_ptr<AVBufferRef, BufferUnref> hardwareFrames_;  // VAAPI only
    std::unique_ptr<AVBufferPool, BufferPoolFree> copies_;  // NVENC and QSV only
    std::unique_ptr<AVFrame, FrameFree> borrowed_;  // points into the picture being sent
    std::unique_ptr<AVFrame, FrameFree> staged_;    // the upload or copy of it
    std::unique_ptr<AVPacket, PacketFree> packet_;
};

}  // namespace quillon
