/*
 * Keeps one encoder matching the current picture size and wanted bit rate, and routes its encoded
 * frames to the server and, if set, the set-top-box link. set() runs on the status tick. Switching
 * off takes the encoder out under lock_ and invalidates it after the lock is released. frame()
 * reads the state under the lock, builds a missing or stale encoder without the lock, then
 * installs it only if encoding is still on. The keyframe request copies the encoder under the lock
 * and calls it outside.
 */
#include "quillon_pipeline.h"

#include "base/app_error.h"
#include "base/host_time.h"

namespace quillon {

std::shared_ptr<QuillonPipeline> QuillonPipeline::make(std::shared_ptr<QuillonServer> server,
                                                       EncoderFactory makeEncoder) {
    // An empty factory falls back to VideoEncoder::make.
    if (!makeEncoder) {
        makeEncoder = [](int32_t width, int32_t height, int64_t bitrate, double fps,
                         const ColorAttachments& color) {
            return std::shared_ptr<VideoEncoder>(
                VideoEncoder::make(width, height, bitrate, fps, color));
        };
    }
    // Plain new because the constructor is private and std::make_shared cannot reach it.
    auto pipeline = std::shared_ptr<QuillonPipeline>(
        new QuillonPipeline(std::move(server), std::move(makeEncoder)));
    // weak_from_this only works once a shared_ptr owns the object, so the request is installed
    // after construction.
    pipeline->server_->setOnKeyframeRequest(pipeline->keyframeRequest());
    return pipeline;
}

QuillonPipeline::QuillonPipeline(std::shared_ptr<QuillonServer> server, EncoderFactory makeEncoder)
    : server_(std::move(server)), makeEncoder_(std::move(makeEncoder)) {}

std::function<void()> QuillonPipeline::keyframeRequest() {
    // A weak hold, so the server's callback never keeps the pipeline alive; after the pipeline
    // goes, the request does nothing.
    return [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<VideoEncoder> encoder;
        {
            std::lock_guard guard(self->lock_);
            // Copied under the lock and asked outside it, so requestKeyframe never runs with lock_
            // held.
            encoder = self->encoder_;
        }
        if (encoder) encoder->requestKeyframe();
    };
}

void QuillonPipeline::setAppleTV(std::shared_ptr<AppleTVLink> link) {
    std::lock_guard guard(lock_);
    appleTV_ = std::move(link);
}

void QuillonPipeline::set(bool active, int bitrateMbps) {
    std::shared_ptr<VideoEncoder> retired;
    {
        std::lock_guard guard(lock_);
        active_ = active;
        bitrateMbps_ = bitrateMbps;
        // Switching on keeps any encoder; the next frame() decides whether it still fits.
        if (active) return;
        retired = std::move(encoder_);
    }
    if (retired) retired->invalidate();
}

std::shared_ptr<VideoEncoder> QuillonPipeline::build(const PixelBuffer& picture, int bitrateMbps,
                                                     double fps) {
    std::shared_ptr<VideoEncoder> encoder;
    try {
        // Opened for the colour of the picture at hand, so that it need not open again for it.
        encoder = makeEncoder_(picture.width(), picture.height(), int64_t(bitrateMbps) * 1'000'000,
                               fps > 1 ? fps : 30, picture.attachments);
    } catch (const std::exception&) {
        return nullptr;  // no codec, or no thread for it: the next picture tries again
    }
    if (encoder) {
        // The server and link are copied when the encoder is built; a link set later reaches only
        // encoders built after it.
        encoder->onEncoded = [server = server_, appleTV = appleTV_](const EncodedFrame& frame) {
            server->send(frame, frame.sampleIndex);
            if (appleTV) appleTV->send(frame);
        };
    }
    return encoder;
}

void QuillonPipeline::frame(const PixelBufferRef& picture, uint64_t host, double fps) {
    if (!picture) return;
    const int32_t width = picture->width();
    const int32_t height = picture->height();
    std::shared_ptr<VideoEncoder> encoder;
    int bitrateMbps = 0;
    {
        std::lock_guard guard(lock_);
        if (!active_) return;
        // Reused only when size and bit rate all match: a 1920×1080 encoder at 20 Mbps is rebuilt
        // once the wanted rate becomes 25.
        if (encoder_ && width_ == width && height_ == height && encodedBitrate_ == bitrateMbps_) {
            encoder = encoder_;
        }
        bitrateMbps = bitrateMbps_;
    }
    if (!encoder) {
        // Built without the lock: the main loop's status tick takes it, and a build may take a
        // while (a hardware encoder opening, a loaded machine).
        encoder = build(*picture, bitrateMbps, fps);
        std::shared_ptr<VideoEncoder> retired;
        {
            std::lock_guard guard(lock_);
            // If set(false) ran while building, the fresh encoder is discarded instead of
            // installed.
            if (active_) {
                retired = std::exchange(encoder_, encoder);
                width_ = width;
                height_ = height;
                encodedBitrate_ = bitrateMbps;
            } else {
                // Leaves encoder null, so nothing is encoded below.
                retired = std::exchange(encoder, nullptr);  // switched off meanwhile
            }
        }
        if (retired) retired->invalidate();
    }
    if (encoder) encoder->encode(picture, host, HostTime::seconds(host));
}

}  // namespace quillon
