#pragma once

#include "base/pixel_buffer.h"
#include "encode/encoded_frame.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace quillon {

// H.264 for one picture size, bit rate and frame rate. Pictures go in with `encode` on the
// source's queue; finished frames come out through `onEncoded` on the encoder's own thread, in
// submission order. A new encoder's first picture is a keyframe.
class VideoEncoder {
public:
    // Throws AppError "Couldn't start the video encoder (<libav error code>)." when no encoder opens.
    // Opened for pictures of `color`, which goes into the sequence header; a picture of another
    // colour opens the codec again.
    static std::unique_ptr<VideoEncoder> make(int32_t width, int32_t height, int64_t bitrate, double fps,
                                              const ColorAttachments& color = {});
    virtual ~VideoEncoder() = default;

    // Set right after creation, before the first `encode`; cleared by `invalidate`.
    std::function<void(const EncodedFrame&)> onEncoded;

    // `host` is the capture time in host ticks; `sampleIndex` comes back in the frame untouched.
    virtual void encode(const PixelBufferRef& picture, uint64_t host, double sampleIndex) = 0;
    // Any thread. The next picture becomes a keyframe; several requests before it give one.
    virtual void requestKeyframe() = 0;
    // Completes every picture still in the encoder, then delivers nothing more.
    virtual void invalidate() = 0;

    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual int64_t bitrate() const = 0;
};

}  // namespace quillon
