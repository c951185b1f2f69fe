/*
 * Puts sound and pictures on one 48 kHz stream clock. push() resamples source sound to stereo,
 * records in clock_ which stream position its host time maps to, and feeds the packetizer.
 * fillSilence() runs every 5 ms on its own serial queue and pushes zero frames, so the stream
 * position keeps pace with host time when no real sound has arrived for over 0.1 s. send() maps a
 * picture's capture time through clock_ to a stream position. stop() cancels the timer on its
 * queue before stopping that queue.
 */
#include "apple_tv_link.h"

#include "appletv/crypto.h"
#include "appletv/stream_cipher.h"
#include "base/app_error.h"
#include "base/host_time.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quillon {

namespace {
constexpr auto kSilenceInterval = std::chrono::milliseconds(5);
constexpr double kSoundGapSeconds = 0.1;  // real sound this recent needs no silence
constexpr int kPacketizerBitratePerChannel = 128000;

// Converts seconds to host ticks. For example, if nanosPerTick were 1, 0.1 s would give
// 100,000,000 ticks.
uint64_t ticksFor(double seconds) { return uint64_t(seconds * 1e9 / HostTime::nanosPerTick); }
}  // namespace

AppleTVLink::AppleTVLink(std::string password, Options options)
    : password_(std::move(password)),
      now_(options.now ? std::move(options.now) : Clock(HostTime::now)),
      stereo_(size_t(kMaxStereoFrames) * 2),
      silence_(size_t(kSilenceFrames) * 2) {
    udp_ = std::make_shared<UDPSender>(0, now_, options.bindAddress);
    udp_->attach(StreamCipher::forSender(password_, now_));
    // If the packetizer throws, for example when the encoder fails, the socket is closed before
    // the error goes on.
    try {
        pk_ = std::make_unique<Packetizer>(2, std::nullopt, uint32_t(kStreamRate), udp_, Codec::opus,
                                           kPacketizerBitratePerChannel, now_);
    } catch (...) {
        udp_->close();
        throw;
    }
    // The set-top-box stream carries no timecode.
    pk_->setTimecodeProvider([] { return std::optional<TCMap>(); });
    pk_->setShownChannels(2);
    pk_->setLayoutCode(1);
    pk_->setSendsVideo(1);
    if (options.sleep) pk_->setSleep(std::move(options.sleep));
    pk_->startRecovery();
    if (options.silenceTimer) {
        silenceQueue_ = std::make_unique<SerialQueue>(kSilenceQueueLabel);
        timer_ = std::make_unique<asio::steady_timer>(silenceQueue_->context());
        // The first arm also runs on the queue, so the timer is only ever touched from that
        // queue's thread.
        silenceQueue_->async([this] { armSilenceTimer(); });
    }
}

AppleTVLink::~AppleTVLink() { stop(); }

void AppleTVLink::armSilenceTimer() {
    fillSilence();
    timer_->expires_after(kSilenceInterval);
    timer_->async_wait([this](std::error_code error) {
        // Cancellation arrives as an error and ends the re-arming loop.
        if (!error) armSilenceTimer();
    });
}

void AppleTVLink::stop() {
    // The destructor calls stop() again after an explicit stop; this flag makes the second call do
    // nothing.
    if (stopped_) return;
    stopped_ = true;
    if (silenceQueue_) {
        // Cancelling inside sync waits until no armSilenceTimer is running, so none can re-arm
        // after the queue stops.
        silenceQueue_->sync([this] { timer_->cancel(); });
        silenceQueue_->stop();
    }
    pk_->stopRecovery();
}

void AppleTVLink::setOnKeyframeRequest(std::function<void()> callback) {
    pk_->setOnKeyframeRequest(std::move(callback));
}

void AppleTVLink::push(const float* frames, int count, int channels, double rate, uint64_t hostTime) {
    // A NaN rate fails !(rate > 0) and is dropped with zero and negative rates.
    if (count <= 0 || channels <= 0 || !(rate > 0)) return;
    // While nobody listens the stream clock stands still.
    if (!udp_->hasLivePeers()) return;
    std::lock_guard guard(lock_);
    lastSound_ = now_();
    // Forgetting the silence anchor makes the next silence round measure from a fresh point after
    // this sound.
    silenceFrom_.reset();
    const size_t out = resampler_.convert(frames, count, channels, rate, stereo_);
    // Ties the host time of this block's first frame to the stream position that frame will
    // receive.
    clock_.update(hostTime, double(pk_->framesPushed()));
    pk_->push(stereo_.data(), int(out), 2);
}

void AppleTVLink::fillSilence() {
    std::unique_lock guard(lock_, std::try_to_lock);
    // try_to_lock keeps the timer thread from waiting behind a push.
    if (!guard) return;  // real sound is being pushed right now
    const uint64_t now = now_();
    // With no listeners, both anchors are forgotten, so silence starts fresh once a peer returns.
    if (!udp_->hasLivePeers()) {
        silenceFrom_.reset();
        lastSound_ = 0;
        return;
    }
    // now >= lastSound_ keeps a clock that ran backwards from wrapping the unsigned difference.
    if (lastSound_ != 0 && now >= lastSound_ && HostTime::seconds(now - lastSound_) <= kSoundGapSeconds) {
        return;
    }
    // For example, with the anchor at 48,000 frames and 0.05 s elapsed, due is 48,000 + 2,400 =
    // 50,400. If 48,000 frames have been pushed, 2,400 are missing. Five milliseconds later, due
    // is 50,640, so 240 more follow.
    if (!silenceFrom_) silenceFrom_ = std::pair{now, pk_->framesPushed()};
    const auto [anchorHost, anchorSample] = *silenceFrom_;
    const double elapsed = now >= anchorHost ? HostTime::seconds(now - anchorHost) : 0;
    const int64_t due = anchorSample + int64_t(std::trunc(elapsed * kStreamRate));
    int64_t missing = due - pk_->framesPushed();
    if (missing <= 0) return;
    // Dates the first silent frame at now minus the duration of the missing frames, with min()
    // keeping the subtraction from going below zero.
    clock_.update(now - std::min(now, ticksFor(double(missing) / kStreamRate)),
                  double(pk_->framesPushed()));
    while (missing > 0) {
        // Silence goes out in pieces of at most kSilenceFrames, the number of stereo frames
        // silence_ holds.
        const int piece = int(std::min<int64_t>(missing, kSilenceFrames));
        pk_->push(silence_.data(), piece, 2);
        missing -= piece;
    }
}

void AppleTVLink::send(const EncodedFrame& frame) {
    if (!udp_->hasLivePeers()) return;
    // A negative capture time is clamped to zero.
    const double seconds = std::max(0.0, frame.sampleIndex);
    const auto position = clock_.sample(ticksFor(seconds), kStreamRate);
    // Before any sound or silence has set the clock map, a picture has no position and is dropped.
    if (!position) return;
    pk_->sendVideoFrame(frame, *position);
}

void AppleTVLink::remove(const std::string& host, uint16_t port) {
    const auto address = resolveIPv4(host, port);
    // A host that does not resolve to IPv4 is ignored.
    if (!address) return;
    const std::string text = addressString(*address);
    udp_->block(text);
    pk_->forgetReceiver(text);
}

std::string AppleTVLink::newPassword() {
    // 31 letters and digits; each password has 12 of them in three groups.
    static constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
    std::string password;
    for (int group = 0; group < 3; ++group) {
        if (group > 0) password += '-';
        for (int i = 0; i < 4; ++i) {
            // Rejection sampling keeps every letter equally likely.
            uint8_t byte = 0;
            do {
                if (!crypto::randomBytes({&byte, 1})) throw AppError("Couldn't make a stream password.");
            } while (byte >= 248);  // 248 = 8 x 31
            // Any byte below 248 maps each letter from exactly 8 byte values.
            password += kAlphabet[byte % kAlphabet.size()];
        }
    }
    return password;
}

}  // namespace quillon
