#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/pixel_buffer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace quillon {

// Decodes the MJPEG pictures of a capture device with libavcodec into NV12 buffers of ours. One
// per capture, used only on its queue; the decoder and its frame are kept between pictures.
class MjpegDecoder {
  public:
    MjpegDecoder();
    ~MjpegDecoder();

    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    // Decodes one complete JPEG picture into `target`, an NV12 buffer of the picture's size.
    // False, leaving `target` partly written, when the picture is cut short, does not decode or
    // has another size.
    bool decode(std::span<const uint8_t> jpeg, PixelBuffer& target);

  private:
    struct ContextFree {
        void operator()(AVCodecContext* context) const;
    };
    struct FrameFree {
        void operator()(AVFrame* frame) const;
    };
    struct PacketFree {
        void operator()(AVPacket* packet) const;
    };

    std::unique_ptr<AVCodecContext, ContextFree> context_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::vector<uint8_t> input_;  // the picture with libavcodec's padding; grows, never shrinks
};

}  // namespace quillon
