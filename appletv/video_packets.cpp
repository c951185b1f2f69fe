// The picture half of the packetizer: each encoded frame cut into numbered fragments of at most
// 1,160 bytes, kept for resends and paced onto the network.
#include <algorithm>
#include <cstring>

#include "appletv/packetizer.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

// Bursts of a big keyframe stay short enough for a set-top box on Wi-Fi to absorb. Each burst
// goes to each peer as one run.
constexpr size_t kPacedFrom = 33;
constexpr size_t kBurst = UDPSender::kMaxRun;
constexpr auto kBurstPause = 400us;
static_assert(kBurst == 16 && kMaxFragmentSize <= UDPSender::kMaxRunDatagram);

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

    // On the stack (about 19 KB), formed a burst at a time: every fragment of a burst is in the
    // history before the first of them goes out.
    std::array<std::array<uint8_t, kMaxFragmentSize>, kBurst> fragments;
    std::array<std::span<const uint8_t>, kBurst> run;
    for (size_t first = 0; first < *count; first += kBurst) {
        const size_t inRun = std::min(kBurst, *count - first);
        const uint32_t runSeq = header.seq;
        for (size_t j = 0; j < inRun; ++j) {
            const size_t i = first + j;
            const size_t from = i * kFragmentPayloadSize;
            const size_t payload = std::min(total - from, kFragmentPayloadSize);
            header.index = uint16_t(i);
            header.write(fragments[j].data());
            if (payload > 0)
                std::memcpy(fragments[j].data() + kVideoHeaderSize, frame.data.data() + from,
                            payload);
            run[j] = std::span(fragments[j].data(), kVideoHeaderSize + payload);
            ++header.seq;
        }
        {
            std::lock_guard hold(videoLock);
            for (size_t j = 0; j < inRun; ++j)
                videoHistory_.store(runSeq + uint32_t(j), run[j]);
        }
        // A fragment that never goes out stays in the history; the viewer asks for it again.
        udp_->sendRun(std::span(run.data(), inRun));
        for (size_t j = 0; j < inRun; ++j) resendBudget_.noteSent(run[j].size());
        if (*count >= kPacedFrom && first + inRun < *count) sleep_(kBurstPause);
    }
}

size_t Packetizer::copyVideoFragment(uint32_t seq, std::span<uint8_t> out) const {
    std::lock_guard hold(videoLock);
    return videoHistory_.copy(seq, out);
}

}  // namespace quillon
