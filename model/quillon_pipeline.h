#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "appletv/apple_tv_link.h"
#include "base/pixel_buffer.h"
#include "encode/video_encoder.h"
#include "receiver/quillon_server.h"

namespace quillon {

// Between the running picture source and the viewers: keeps one encoder that matches the
// picture size and the wanted bit rate, encodes only while someone watches, and hands every
// encoded frame to the receiver server and the set-top-box link.
class QuillonPipeline : public std::enable_shared_from_this<QuillonPipeline> {
public:
    using EncoderFactory = std::function<std::shared_ptr<VideoEncoder>(
        int32_t width, int32_t height, int64_t bitrate, double fps, const ColorAttachments& color)>;

    // Installs the pipeline's keyframe request on the server. `makeEncoder` defaults to
    // VideoEncoder::make and may throw AppError.
    static std::shared_ptr<QuillonPipeline> make(std::shared_ptr<QuillonServer> server,
                                                 EncoderFactory makeEncoder = {});

    // Main thread, every status tick.
    void set(bool active, int bitrateMbps);
    // The source's queue, for every captured picture.
    void frame(const PixelBufferRef& picture, uint64_t host, double fps);
    // Any thread. Holds the pipeline weakly.
    std::function<void()> keyframeRequest();
    // Set once at launch, before the first picture; encoders built afterwards send to it too.
    void setAppleTV(std::shared_ptr<AppleTVLink> link);

private:
    QuillonPipeline(std::shared_ptr<QuillonServer> server, EncoderFactory makeEncoder);
    std::shared_ptr<VideoEncoder> build(const PixelBuffer& picture, int bitrateMbps, double fps);

    const std::shared_ptr<QuillonServer> server_;
    const EncoderFactory makeEncoder_;

    std::mutex lock_;  // guards every field below; never held while building, encoding or retiring
    std::shared_ptr<VideoEncoder> encoder_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int encodedBitrate_ = 0;
    int bitrateMbps_ = 20;
    bool active_ = false;
    std::shared_ptr<AppleTVLink> appleTV_;
};

}  // namespace quillon
