#pragma once

#include "appletv/clock_map.h"
#include "appletv/packetizer.h"
#include "appletv/stereo_resampler.h"
#include "appletv/udp_sender.h"
#include "base/serial_queue.h"
#include "encode/encoded_frame.h"

#include <asio/steady_timer.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

// The one way the rest of the program uses the set-top-box stream: sound and pictures from any
// source go out on one time line, the 48 kHz stream sample position, and a 5 ms timer fills the
// stream with silence while no sound arrives.
class AppleTVLink {
public:
    using Clock = std::function<uint64_t()>;  // host ticks

    static constexpr double kStreamRate = 48000;
    static constexpr int kMaxStereoFrames = 65536;
    static constexpr int kSilenceFrames = 4800;  // 100 ms, the largest piece of silence pushed
    static constexpr const char* kSilenceQueueLabel = "quillon.appletv.silence";

    struct Options {
        Clock now;                                 // defaults to the host clock
        uint32_t bindAddress = INADDR_ANY;         // host byte order; tests use loopback
        bool silenceTimer = true;                  // tests call fillSilence() themselves
        Packetizer::Sleep sleep;                   // pauses between picture fragments
    };

    // Throws AppError when the socket or the Opus encoder cannot be made.
    explicit AppleTVLink(std::string password) : AppleTVLink(std::move(password), Options{}) {}
    AppleTVLink(std::string password, Options options);
    ~AppleTVLink();

    AppleTVLink(const AppleTVLink&) = delete;
    AppleTVLink& operator=(const AppleTVLink&) = delete;

    const std::string& password() const { return password_; }
    Packetizer& pk() { return *pk_; }
    UDPSender& udp() { return *udp_; }

    // The sound source's thread: one block of interleaved samples, the host ticks of its first frame.
    void push(const float* frames, int count, int channels, double rate, uint64_t hostTime);
    // The encoder's thread: `frame.sampleIndex` is the capture time in host seconds.
    void send(const EncodedFrame& frame);
    // Stops sending to this address for the rest of the program's life.
    void remove(const std::string& host, uint16_t port);
    // Called on the receive thread whenever a viewer needs a keyframe.
    void setOnKeyframeRequest(std::function<void()> callback);
    // Stops the timer and the receive loop and closes the socket; also run at destruction.
    void stop();

    // One round of the silence fill, as the timer runs it every 5 ms.
    void fillSilence();

    // A fresh stream password: three groups of four from the password alphabet, joined by "-".
    static std::string newPassword();

private:
    void armSilenceTimer();

    const std::string password_;
    const Clock now_;
    std::shared_ptr<UDPSender> udp_;
    std::unique_ptr<Packetizer> pk_;
    ClockMap clock_;

    // Serialises all sound entering the packetizer, real and silent. The silence fill only tries
    // it: while real sound is being pushed there is no silence to add.
    std::mutex lock_;
    uint64_t lastSound_ = 0;                            // host ticks; 0: none or reset
    std::optional<std::pair<uint64_t, int64_t>> silenceFrom_;  // (host ticks, stream position)
    StereoResampler resampler_;
    std::vector<float> stereo_;
    std::vector<float> silence_;

    std::unique_ptr<SerialQueue> silenceQueue_;
    std::unique_ptr<asio::steady_timer> timer_;  // on silenceQueue_
    bool stopped_ = false;
};

}  // namespace quillon
