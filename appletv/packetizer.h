#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "appletv/datagram_format.h"
#include "appletv/opus_wrapper.h"
#include "appletv/resend_budget.h"
#include "appletv/resend_history.h"
#include "appletv/udp_sender.h"
#include "encode/encoded_frame.h"

namespace quillon {

// The timecode in force for a block of sound.
struct TCMap {
    double base = 0.0;
    TCRate rate = TCRate::fps24;
};

// One viewer as it last reported.
struct Far {
    std::string address;
    int bufferMs = 0;
    int64_t lost = 0;
    bool mtc = false;
    std::optional<std::string> version;
    uint64_t heard = 0;  // host ticks
    uint8_t kind = 0;
    std::optional<std::string> name;
};

// Turns the set-top-box stream's sound and pictures into datagrams on one sample clock, keeps
// the recent ones for resends, and runs the receive loop that serves the viewers' reports and
// requests. Sound (audio_packetizer.cpp) comes from one thread at a time, pictures
// (video_packets.cpp) from the encoder's thread, requests (receive_loop.cpp) on the loop's own.
class Packetizer {
  public:
    using Clock = std::function<uint64_t()>;  // host ticks
    using Sleep = std::function<void(std::chrono::microseconds)>;
    using TimecodeProvider = std::function<std::optional<TCMap>()>;

    static constexpr size_t kAudioHistorySlots = 4096;
    static constexpr size_t kVideoHistorySlots = 8192;
    static constexpr std::string_view kProgramVersion = "1.2.6";

    // Throws AppError when Opus is asked for at another rate than 48 kHz or its encoder does
    // not start. `framesPerPacket` is used by PCM only; `now` defaults to the host clock.
    Packetizer(int channels, std::optional<int> framesPerPacket, uint32_t sampleRate,
               std::shared_ptr<UDPSender> udp, Codec codec, int bitratePerChannel, Clock now = {});
    // Stops the receive loop if it still runs.
    ~Packetizer();
    Packetizer(const Packetizer&) = delete;
    Packetizer& operator=(const Packetizer&) = delete;

    UDPSender& udp() const { return *udp_; }
    int channels() const { return channels_; }
    int framesPerPacket() const { return framesPerPacket_; }
    uint32_t sampleRate() const { return sampleRate_; }
    Codec codec() const { return codec_; }
    int bitratePerChannel() const { return bitratePerChannel_; }
    int codecDelay() const { return codecDelay_; }
    size_t slotSize() const { return slotSize_; }

    // Sound: one caller at a time (the link holds its sound lock around every call).
    // `frames` holds `count` interleaved frames of `srcChannels` samples.
    void push(const float* frames, int count, int srcChannels);
    void setTimecodeProvider(TimecodeProvider provider);
    // The stream sample position of the next frame pushed, and of the next packet's first frame.
    int64_t framesPushed() const { return framesPushed_; }
    uint64_t sampleIndex() const { return sampleIndex_; }
    uint32_t nextSeq() const { return seq_; }

    // The layout message and what it says; a change goes out at the receive loop's next pass.
    void sendNames();
    void setNames(std::vector<std::string> names);
    void setShownChannels(int count);
    void setLayoutCode(uint8_t code);
    void setSendsVideo(uint8_t flag);

    // Pictures: cuts one encoded frame, whose `sampleIndex` is already its stream position,
    // into fragments and sends them to every live peer. Does nothing without one.
    void sendVideoFrame(const EncodedFrame& frame) { sendVideoFrame(frame, frame.sampleIndex); }
    // The same for a frame still stamped with its capture time: `position` stands in for it.
    void sendVideoFrame(const EncodedFrame& frame, double position);
    // The pauses of picture sending go through `sleep`; set it before the first picture.
    void setSleep(Sleep sleep);
    uint32_t videoSeq() const;
    uint32_t videoFrameNumber() const;

    // Copies sent datagram `seq` out of its history, as resends do; 0 once it has left.
    size_t copyAudioPacket(uint32_t seq, std::span<uint8_t> out) const;
    size_t copyVideoFragment(uint32_t seq, std::span<uint8_t> out) const;

    // Called on the receive thread whenever a viewer asks for a keyframe.
    void setOnKeyframeRequest(std::function<void()> callback);

    // Starts the receive loop on a thread of its own, once.
    void startRecovery();
    // Ends the receive loop, which closes the socket; closes it directly if the loop never ran.
    void stopRecovery();
    // Viewers heard in the last 2 s, by address; forgets those silent for 10 s.
    std::vector<Far> receivers();
    // Drops a forgotten viewer's record.
    void forgetReceiver(std::string_view address);
    // One received datagram, opened and served as the receive loop does; `datagram` may be
    // overwritten. Only on the receive thread, or while the loop does not run.
    void handleDatagram(std::span<uint8_t> datagram, const sockaddr_in& from);

  private:
    // Constant after construction.
    int channels_;
    int framesPerPacket_;
    uint32_t sampleRate_;
    Codec codec_;
    int bitratePerChannel_;
    int codecDelay_ = 0;
    size_t slotSize_;
    const std::shared_ptr<UDPSender> udp_;
    const Clock now_;

    // Sound path only.
    struct EncoderFree {
        void operator()(HbqEncoder* encoder) const { hbq_encoder_destroy(encoder); }
    };
    std::unique_ptr<HbqEncoder, EncoderFree> encoder_;
    std::vector<float> opusIn_;
    std::vector<uint8_t> packet_;
    int fill_ = 0;
    uint32_t seq_ = 0;
    std::optional<TCMap> map_;
    uint64_t sampleIndex_ = 0;
    int64_t framesPushed_ = 0;
    TimecodeProvider tcProvider_;
    std::array<uint8_t, 16> order_{};

    mutable std::mutex historyLock;  // guards history_: flush writes it, resends read it
    ResendHistory history_;

    std::mutex farLock;  // guards farByAddress_ and knownReceivers_
    std::map<std::string, Far, std::less<>> farByAddress_;
    std::set<std::string, std::less<>> knownReceivers_;

    bool recoveryStarted_ = false;
    std::atomic<bool> recoveryStopped_{false};
    std::thread receiveThread_;

    mutable std::mutex namesLock;  // guards the four layout fields below
    std::vector<std::string> names_;
    int shownChannels_ = 16;
    uint8_t layoutCode_ = 0;
    uint8_t sendsVideo_ = 255;
    // Written by the receive thread and the layout setters; 0 sends at the next pass.
    std::atomic<uint64_t> lastNamesSent_{0};

    mutable std::mutex videoLock;  // guards the video fields below, never held across a send
    ResendHistory videoHistory_;
    uint32_t videoSeq_ = 0;
    uint32_t videoFrameNumber_ = 0;
    Sleep sleep_;

    std::mutex callbackLock;  // guards onKeyframeRequest_
    std::shared_ptr<const std::function<void()>> onKeyframeRequest_;

    // Counted by the sound and picture paths, spent by the receive thread.
    ResendBudget resendBudget_;

    // Receive thread only.
    std::array<uint8_t, kReceiveBufferSize> receiveBuffer_{};
    std::vector<uint8_t> resendBuffer_;

    void flush();
    void receiveLoop();
    void receivePass();
    void dispatch(std::span<const uint8_t> message, const sockaddr_in& from);
    void takeReport(const ReportView& report, const sockaddr_in& from);
    bool isLivePeer(const sockaddr_in& addr);
    // Sends what `copy` gives for each number asked for, within the viewer's resend budget.
    template <typename Copy>
    void resend(const ResendView& request, const sockaddr_in& to, Copy copy);
    void keyframeRequested();
};

}  // namespace quillon
