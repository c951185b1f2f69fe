#include "libav_video_encoder.h"

#include "base/app_error.h"
#include "base/host_time.h"
#include "base/serial_queue.h"
#include "encode/encoder_texts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

namespace quillon {

std::unique_ptr<VideoEncoder> VideoEncoder::make(int32_t width, int32_t height, int64_t bitrate, double fps,
                                                 const ColorAttachments& color) {
    // libav reports every hardware encoder that cannot open (as errors) and x264's statistics at
    // each close; what matters reaches the user through the encoder's own error sentence.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    H264Settings settings;
    settings.width = width;
    settings.height = height;
    settings.bitrate = bitrate;
    settings.fps = fps;
    settings.color = color;
    settings.x264Preset = PresetChooser().preset();
    int error = 0;
    auto codec = LibavH264Codec::open(settings, error);
    if (!codec) throw AppError(encoderTexts::couldNotStart(error));
    return std::make_unique<LibavVideoEncoder>(std::move(codec));
}

LibavVideoEncoder::LibavVideoEncoder(std::unique_ptr<LibavH264Codec> codec)
    : settings_(codec->settings()),
      queue_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1 / settings_.fps))),
      codec_(std::move(codec)) {
    layout_.setFallbackParameterSets(codec_->globalHeader());
    thread_ = std::thread([this] { run(); });
}

LibavVideoEncoder::~LibavVideoEncoder() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        if (stop_ == Stop::no) stop_ = Stop::discarding;
    }
    wake_.notify_one();
    std::lock_guard retire(retireLock_);
    if (!thread_.joinable()) return;
    // Destroyed from its own callback: the thread cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

void LibavVideoEncoder::encode(const PixelBufferRef& picture, uint64_t host, double sampleIndex) {
    if (!picture) return;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard guard(lock_);
        if (closed_ || !queue_.push({picture, host, sampleIndex}, now)) return;
    }
    wake_.notify_one();
}

void LibavVideoEncoder::requestKeyframe() {
    std::lock_guard guard(lock_);
    queue_.requestKeyframe();
}

void LibavVideoEncoder::invalidate() {
    std::lock_guard retire(retireLock_);
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        if (stop_ == Stop::no) stop_ = Stop::completing;
    }
    wake_.notify_one();
    // Called from onEncoded, the thread completes the pictures and stops once the call returns.
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    thread_.join();
}

void LibavVideoEncoder::run() {
    nameThisThread("quillon.encoder");
    warmUp();
    setStarting(false);
    Stop stop = Stop::no;
    for (;;) {
        PictureQueue::Item item;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return !queue_.empty() || stop_ != Stop::no; });
            stop = stop_;
            if (stop == Stop::discarding || queue_.empty()) break;
            item = queue_.pop();
        }
        try {
            encodeOne(item);
        } catch (const std::exception& error) {
            // A picture that cannot go out (no memory) is lost; the encoder goes on.
            std::fprintf(stderr, "quillon: the encoder lost a picture: %s\n", error.what());
        }
    }
    if (stop == Stop::completing) complete();
    onEncoded = nullptr;
    onPresetSwitch = nullptr;
    codec_.reset();
}

void LibavVideoEncoder::encodeOne(const PictureQueue::Item& item) {
    const PixelBuffer& picture = *item.picture;
    // Rate control and keyframes go by the pts, which must grow even when two pictures share a
    // capture time.
    const auto micros = int64_t(std::llround(HostTime::seconds(item.host) * 1'000'000.0));
    const int64_t pts = std::max(micros, lastPts_ + 1);
    const std::optional<double> rate = measureRate(pts);
    double fps = codec_ ? codec_->settings().fps : settings_.fps;
    if (rate && std::abs(*rate / fps - 1) > kRateTolerance) fps = *rate;
    const bool presetChanged =
        codec_ && codec_->settings().backend == H264Backend::x264 && codec_->settings().x264Preset != presets_.preset();
    const bool reopening =
        !codec_ || presetChanged || picture.attachments != codec_->settings().color || fps != codec_->settings().fps;
    if (reopening && !reopen(picture.attachments, fps, presetChanged)) return;
    if (rate) codec_->pace(*rate);
    // A reopened codec has warmed up on pictures nobody received: its first real one starts anew.
    const bool keyframe = reopening || item.keyframe || !lastKeyframePts_ ||
                          pts - *lastKeyframePts_ >= kKeyframeIntervalMicros;
    // libx264 codes the picture within the send call.
    const auto started = std::chrono::steady_clock::now();
    if (codec_->send(picture, pts, keyframe) < 0) return;
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - started;
    const int64_t previousPts = std::exchange(lastPts_, pts);
    if (keyframe) lastKeyframePts_ = pts;
    if (inFlight_.full()) inFlight_.pop();
    inFlight_.push(InFlight{pts, item.sampleIndex, picture.width(), picture.height()});
    deliverPackets();
    if (codec_->settings().backend == H264Backend::x264 && previousPts != INT64_MIN) {
        // Pictures dropped at a full queue leave longer gaps; the source's rate still sets the pace.
        const double interval = std::min(1e6 / codec_->settings().fps, double(pts - previousPts));
        // The next picture opens the codec at the new preset.
        if (const auto preset = presets_.note(pts, took.count(), interval); preset && onPresetSwitch) {
            const PresetChooser::Window window = presets_.lastSwitchWindow();
            onPresetSwitch(PresetSwitch{*preset, pts, window.encodeMicros, window.intervalMicros});
        }
    }
}

void LibavVideoEncoder::setStarting(bool starting) {
    std::lock_guard guard(lock_);
    queue_.setStarting(starting);
}

void LibavVideoEncoder::warmUp() {
    // libx264 sets much of itself up on its first pictures, the first predicted one above all
    // (up to 100 ms on two cores). Spent here on throw-away pictures each time the codec opens,
    // before its first real picture, while the pictures arriving meanwhile give way to the
    // newest. Their packets are dropped; a new codec's first real picture is a keyframe in any
    // case.
    const auto pool = PixelBufferPool::make(settings_.width, settings_.height, PixelFormat::nv12);
    if (!codec_ || !pool) return;
    const auto interval = int64_t(1'000'000.0 / codec_->settings().fps);
    for (int i = 0; i < kWarmUpPictures; ++i) {
        const PixelBufferRef picture = pool->draw();
        if (!picture) return;
        // A gradient that moves, so that the predicted picture searches for motion.
        for (int p = 0; p < picture->planeCount(); ++p) {
            const Plane& plane = picture->plane(p);
            for (int y = 0; y < plane.height; ++y) {
                uint8_t* row = plane.data + size_t(y) * plane.bytesPerRow;
                for (int x = 0; x < plane.rowBytes; ++x) row[x] = uint8_t(x + 2 * y + 4 * i);
            }
        }
        picture->attachments = codec_->settings().color;
        // Before any capture time (host time starts at 0), in the rhythm the codec was opened for.
        const int64_t pts = (i - kWarmUpPictures) * interval;
        if (codec_->send(*picture, pts, i == 0) < 0) return;
        while (codec_->receive() == 0) codec_->releasePacket();
    }
}

std::optional<double> LibavVideoEncoder::measureRate(int64_t pts) {
    if (recentPts_.full()) recentPts_.pop();
    recentPts_.push(pts);
    const int64_t span = pts - recentPts_.front();
    if (recentPts_.size() < kPaceMinimum || span <= 0) return std::nullopt;
    return double(recentPts_.size() - 1) * 1e6 / double(span);
}

void LibavVideoEncoder::noteSent(int64_t pts, int64_t bits) {
    while (!sent_.empty() && (sent_.full() || sent_.front().pts <= pts - 1'000'000)) sentBits_ -= sent_.pop().bits;
    sent_.push(Sent{pts, bits});
    sentBits_ += bits;
}

void LibavVideoEncoder::deliverPackets() {
    while (codec_->receive() == 0) {
        const AVPacket& packet = codec_->packet();
        const bool keyframe = packet.flags & AV_PKT_FLAG_KEY;
        // The codec may start a keyframe of its own (a new stream, a scene cut).
        if (keyframe && (!lastKeyframePts_ || packet.pts > *lastKeyframePts_)) lastKeyframePts_ = packet.pts;
        auto data = layout_.pack({packet.data, size_t(packet.size)}, keyframe);
        // Pictures the codec dropped leave their entries in front of this one.
        while (!inFlight_.empty() && inFlight_.front().pts < packet.pts) inFlight_.pop();
        const bool known = !inFlight_.empty() && inFlight_.front().pts == packet.pts;
        codec_->releasePacket();
        if (!known) continue;
        const InFlight picture = inFlight_.pop();
        if (data) noteSent(picture.pts, int64_t(data->size()) * 8);
        if (data && onEncoded) {
            onEncoded(EncodedFrame{std::move(*data), keyframe, picture.sampleIndex, picture.width, picture.height});
        }
    }
}

void LibavVideoEncoder::complete() {
    if (!codec_) return;
    if (codec_->sendEnd() >= 0) deliverPackets();
    while (!inFlight_.empty()) inFlight_.pop();
}

bool LibavVideoEncoder::reopen(const ColorAttachments& color, double fps, bool warm) {
    // The colour goes into the sequence header and the rate into the rate control, so either
    // means a new stream; what the old one still holds goes out first.
    complete();
    H264Settings settings = settings_;
    settings.color = color;
    settings.fps = fps;
    settings.x264Preset = presets_.preset();
    // The new stream's rate control does not know what the old one sent within the last second.
    const auto buffer = double(LibavH264Codec::bufferBits(settings.bitrate));
    settings.initialFullness = std::clamp(1 - double(sentBits_) / buffer, 0.05, settings.initialFullness);
    setStarting(true);
    int error = 0;
    codec_ = LibavH264Codec::open(settings, error);
    if (codec_) {
        layout_.setFallbackParameterSets(codec_->globalHeader());
        if (warm) warmUp();
    }
    setStarting(false);
    return codec_ != nullptr;
}

}  // namespace quillon
