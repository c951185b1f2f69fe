#pragma once

#include "encode/encoded_frame_layout.h"
#include "encode/fixed_ring.h"
#include "encode/libav_h264_codec.h"
#include "encode/picture_queue.h"
#include "encode/preset_chooser.h"
#include "encode/video_encoder.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace quillon {

// The encoder on libavcodec. `encode` only queues the picture; the thread "quillon.encoder"
// runs the codec and calls `onEncoded`. The queued reference keeps a picture out of its pool
// until it is encoded.
class LibavVideoEncoder final : public VideoEncoder {
public:
    // Pictures inside the codec at once; far more than any real-time encoder holds.
    static constexpr size_t kInFlightLimit = 64;
    // The pictures whose capture times give their real rate; it counts once a few have come.
    static constexpr size_t kPaceWindow = 32;
    static constexpr size_t kPaceMinimum = 4;
    // The codec budgets the average per picture of the rate it was opened with: a real rate this
    // far off opens it again at the real rate (a new stream, so a keyframe).
    static constexpr double kRateTolerance = 0.25;
    // Pictures of the last second remembered by size: a second at 240 a second.
    static constexpr size_t kSentWindow = 240;
    // Capture time after which the next picture is a keyframe, however few pictures came since
    // the last one.
    static constexpr int64_t kKeyframeIntervalMicros = 4'000'000;
    // Throw-away pictures encoded when the encoder starts: a keyframe and a predicted one.
    static constexpr int kWarmUpPictures = 2;

    explicit LibavVideoEncoder(std::unique_ptr<LibavH264Codec> codec);
    // Stops the thread without completing queued pictures; owners call `invalidate` first.
    ~LibavVideoEncoder() override;

    void encode(const PixelBufferRef& picture, uint64_t host, double sampleIndex) override;
    void requestKeyframe() override;
    void invalidate() override;

    // A change of libx264's preset while running, for measurements: the preset now chosen, the
    // capture time of the picture that decided it, and the mean encode time and interval of the
    // pictures before it (the ultrafast time, when stepping up).
    struct PresetSwitch {
        std::string_view preset;
        int64_t ptsMicros = 0;
        double meanEncodeMicros = 0;
        double meanIntervalMicros = 0;
    };
    // Set before the first `encode`, like onEncoded; called on the encoder's thread.
    std::function<void(const PresetSwitch&)> onPresetSwitch;

    int32_t width() const override { return settings_.width; }
    int32_t height() const override { return settings_.height; }
    int64_t bitrate() const override { return settings_.bitrate; }

private:
    // What a frame carries back, kept until the codec gives out the picture's packet.
    struct InFlight {
        int64_t pts = 0;
        double sampleIndex = 0;
        int64_t width = 0;
        int64_t height = 0;
    };
    enum class Stop { no, completing, discarding };

    void run();
    void setStarting(bool starting);
    void warmUp();
    void encodeOne(const PictureQueue::Item& item);
    void deliverPackets();
    void complete();
    // `warm`: a new preset, whose slow first pictures would hold up the ones behind them. Other
    // reasons to reopen (a colour, a rate) come once, in the first pictures, where throw-away
    // pictures would skew the new stream's rate control.
    bool reopen(const ColorAttachments& color, double fps, bool warm);
    // Notes the picture's time; nothing, or the real rate of the last pictures.
    std::optional<double> measureRate(int64_t pts);
    void noteSent(int64_t pts, int64_t bits);

    const H264Settings settings_;

    std::mutex lock_;  // guards the fields down to thread_
    std::condition_variable wake_;
    PictureQueue queue_;
    bool closed_ = false;  // no more pictures are taken
    Stop stop_ = Stop::no;
    std::thread thread_;

    std::mutex retireLock_;  // one invalidate or destruction at a time

    // The encoder thread's own.
    std::unique_ptr<LibavH264Codec> codec_;
    EncodedFrameLayout layout_;
    FixedRing<InFlight, kInFlightLimit> inFlight_;
    int64_t lastPts_ = INT64_MIN;
    std::optional<int64_t> lastKeyframePts_;
    PresetChooser presets_;
    FixedRing<int64_t, kPaceWindow> recentPts_;
    // Size of what went out in the last second of capture time, with its pts.
    struct Sent {
        int64_t pts = 0;
        int64_t bits = 0;
    };
    FixedRing<Sent, kSentWindow> sent_;
    int64_t sentBits_ = 0;
};

}  // namespace quillon
