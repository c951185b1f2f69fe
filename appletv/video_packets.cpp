// The picture half of the packetizer: each encoded frame cut into numbered fragments of at most
// 1,160 bytes, kept for resends and paced onto the network.
#include <algorithm>
#include <cstring>

#include "appletv/packetizer.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

constexpr int kSendAttempts = 6;
constexpr auto kBusyRetry = 500us;
// Bursts of a big keyframe stay short enough for a set-top box on Wi-Fi to absorb.
constexpr size_t kPacedFrom = 33;
constexpr size_t kBurst = 16;
constexpr auto kBurstPause = 400us;

}  // namespace

void Packetizer::setSleep(Sleep sleep) { sleep_ = std::move(sleep); }

uint32_t Packetizer::videoSeq() const {
    std::lock_guard hold(videoLock);
    return videoSeq_;
}

uint32_t Packetizer::videoFrameNumber() const {
    std::lock_guard hold(videoLock);
    return videoFrameNumber_;
}

void Packetizer::sendVideoFrame(const EncodedFrame& frame, double position) {
    // Numbers are only used for pictures someone receives.
    if (!udp_->hasLivePeers()) return;
    const size_t total = frame.data.size();
    const auto count = fragmentCount(total);
    if (!count) return;

    FragmentHeader header;
    header.keyframe = frame.keyframe;
    header.count = *count;
    header.position = position;
    header.totalLength = uint32_t(total);
    header.width = clampedDimension(frame.width);
    header.height = clampedDimension(frame.height);
    {
        // The frame's fragments take consecutive numbers even if another frame is sent at the
        // same time.
        std::lock_guard hold(videoLock);
        header.frameNumber = videoFrameNumber_++;
        header.seq = videoSeq_;
        videoSeq_ += *count;
    }

    std::array<uint8_t, kMaxFragmentSize> fragment;
    for (size_t i = 0; i < *count; ++i) {
        const size_t from = i * kFragmentPayloadSize;
        const size_t payload = std::min(total - from, kFragmentPayloadSize);
        header.index = uint16_t(i);
        header.write(fragment.data());
        if (payload > 0)
            std::memcpy(fragment.data() + kVideoHeaderSize, frame.data.data() + from, payload);
        const std::span<const uint8_t> datagram(fragment.data(), kVideoHeaderSize + payload);
        {
            std::lock_guard hold(videoLock);
            videoHistory_.store(header.seq, datagram);
        }
        sendFragment(datagram);
        resendBudget_.noteSent(datagram.size());
        if (*count >= kPacedFrom && i % kBurst == kBurst - 1 && i + 1 < *count) sleep_(kBurstPause);
        ++header.seq;
    }
}

void Packetizer::sendFragment(std::span<const uint8_t> fragment) {
    // A fragment that never goes out stays in the history; the viewer asks for it again.
    for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
        if (udp_->sendReporting(fragment) != UDPSender::SendResult::busy) return;
        if (attempt < kSendAttempts) sleep_(kBusyRetry);
    }
}

size_t Packetizer::copyVideoFragment(uint32_t seq, std::span<uint8_t> out) const {
    std::lock_guard hold(videoLock);
    return videoHistory_.copy(seq, out);
}

}  // namespace quillon
