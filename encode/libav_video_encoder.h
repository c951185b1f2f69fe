#pragma once

#include "encode/encoded_frame_layout.h"
#include "encode/fixed_ring.h"
#include "encode/libav_h264_codec.h"
#include "encode/video_encoder.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillon {

// The encoder on libavcodec. `encode` only queues the picture; the thread "quillon.encoder"
// runs the codec and calls `onEncoded`. The queued reference keeps a picture out of its pool
// until it is encoded.
class LibavVideoEncoder final : public VideoEncoder {
public:
    // Room for a few pictures while the codec is busy with one; a full queue drops pictures.
    static constexpr size_t kQueuedPictures = 4;
    // Pictures inside the codec at once; far more than any real-time encoder holds.
    static constexpr size_t kInFlightLimit = 64;

    explicit LibavVideoEncoder(std::unique_ptr<LibavH264Codec> codec);
    // Stops the thread without completing queued pictures; owners call `invalidate` first.
    ~LibavVideoEncoder() override;

    void encode(const PixelBufferRef& picture, uint64_t host, double sampleIndex) override;
    void requestKeyframe() override;
    void invalidate() override;

    int32_t width() const override { return settings_.width; }
    int32_t height() const override { return settings_.height; }
    int64_t bitrate() const override { return settings_.bitrate; }

private:
    struct Queued {
        PixelBufferRef picture;
        uint64_t host = 0;
        double sampleIndex = 0;
        bool keyframe = false;
    };
    // What a frame carries back, kept until the codec gives out the picture's packet.
    struct InFlight {
        int64_t pts = 0;
        double sampleIndex = 0;
        int64_t width = 0;
        int64_t height = 0;
    };
    enum class Stop { no, completing, discarding };

    void run();
    void encodeOne(const Queued& item);
    void deliverPackets();
    void complete();
    bool reopenFor(const ColorAttachments& color);

    const H264Settings settings_;

    std::mutex lock_;  // guards the fields down to thread_
    std::condition_variable wake_;
    FixedRing<Queued, kQueuedPictures> queue_;
    bool forceKey_ = true;
    bool closed_ = false;  // no more pictures are taken
    Stop stop_ = Stop::no;
    std::thread thread_;

    std::mutex retireLock_;  // one invalidate or destruction at a time

    // The encoder thread's own.
    std::unique_ptr<LibavH264Codec> codec_;
    EncodedFrameLayout layout_;
    FixedRing<InFlight, kInFlightLimit> inFlight_;
    int64_t lastPts_ = INT64_MIN;
};

}  // namespace quillon
