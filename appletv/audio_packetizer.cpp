// The sound half of the packetizer: fixed-size packets of Opus or 24-bit PCM, numbered on the
// stream's sample clock, kept for resends, and the layout message.
#include <algorithm>
#include <numeric>

#include "appletv/appletv_texts.h"
#include "appletv/packetizer.h"
#include "base/app_error.h"
#include "base/host_time.h"

namespace quillon {

namespace {

constexpr int kMaxChannels = 16;
// 240 frames at 48 kHz is 5 ms of sound per packet.
constexpr int kOpusFramesPerPacket = 240;
constexpr uint32_t kOpusRate = 48000;
constexpr int kMinPacketFrames = 8;
// 1,160 bytes is the default PCM payload, and also the Opus packet size that the bitrate ceiling
// keeps to.
constexpr size_t kDefaultPCMPayload = 1160;
// The ceiling that follows splits 1,856,000 b/s across channels: 1,856,000 × 0.005 s = 9,280 bits
// = 1,160 bytes per 5 ms packet. Two channels get at most 928,000 b/s each.
constexpr int kMinBitrate = 16000;
// The whole Opus packet stays within 1,160 bytes at 5 ms.
constexpr int kMaxTotalBitrate = 1856000;

// Each PCM sample takes 3 bytes. For 2 channels, bytesPerFrame is 6 and the default is 1160 / 6 =
// 193 frames. A requested count replaces the default, is raised to at least 8 and is capped at
// what kMaxAudioPayload holds.
int pcmFramesPerPacket(int channels, std::optional<int> requested) {
    const int bytesPerFrame = channels * 3;
    const int largest = int(kMaxAudioPayload) / bytesPerFrame;
    const int wanted = requested.value_or(int(kDefaultPCMPayload) / bytesPerFrame);
    return std::min(largest, std::max(wanted, kMinPacketFrames));
}

}  // namespace

// Requesting 128,000 b/s per channel on 2 channels keeps 128,000, since min(928,000, max(128,000,
// 16,000)) = 128,000. Channel counts outside 1 to 16 are clamped before the sizes are worked out.
Packetizer::Packetizer(int channels, std::optional<int> framesPerPacket, uint32_t sampleRate,
                       std::shared_ptr<UDPSender> udp, Codec codec, int bitratePerChannel,
                       Clock now)
    : channels_(std::clamp(channels, 1, kMaxChannels)),
      framesPerPacket_(codec == Codec::opus ? kOpusFramesPerPacket
                                            : pcmFramesPerPacket(channels_, framesPerPacket)),
      sampleRate_(sampleRate),
      codec_(codec),
      bitratePerChannel_(
          std::min(kMaxTotalBitrate / channels_, std::max(bitratePerChannel, kMinBitrate))),
      slotSize_(codec == Codec::opus ? kAudioHeaderSize + kMaxOpusPayload
                                     : kAudioHeaderSize + size_t(channels_ * 3 * framesPerPacket_)),
      udp_(std::move(udp)),
      now_(now ? std::move(now) : Clock(&HostTime::now)),
      opusIn_(size_t(framesPerPacket_ * channels_)),
      packet_(kAudioPacketBufferSize),
      history_(kAudioHistorySlots, slotSize_),
      videoHistory_(kVideoHistorySlots, kMaxFragmentSize),
      sleep_([](std::chrono::microseconds pause) { std::this_thread::sleep_for(pause); }),
      resendBuffer_(std::max(slotSize_, kMaxFragmentSize)) {
    // Opus is accepted only at 48 kHz; any other rate throws.
    if (codec == Codec::opus && sampleRate != kOpusRate) {
        throw AppError(appleTVTexts::opusNeeds48kHz(sampleRate));
    }
    // Starts as the identity order, so output channel j takes source channel j.
    std::iota(order_.begin(), order_.end(), uint8_t(0));
    if (codec == Codec::opus) {
        int lookahead = 0;
        int error = 0;
        encoder_.reset(hbq_encoder_create(int32_t(sampleRate_), channels_, bitratePerChannel_,
                                          &lookahead, &error));
        if (!encoder_) throw AppError(appleTVTexts::couldNotStartOpus(error));
        // The encoder's lookahead is added to every timecode anchor the headers carry.
        codecDelay_ = lookahead;
    }
}

Packetizer::~Packetizer() {
    if (receiveThread_.joinable()) stopRecovery();
}

void Packetizer::setTimecodeProvider(TimecodeProvider provider) {
    tcProvider_ = std::move(provider);
}

void Packetizer::push(const float* frames, int count, int srcChannels) {
    // The timecode map is fetched once per push and used by every flush in that push.
    map_ = tcProvider_ ? tcProvider_() : std::nullopt;
    for (int i = 0; i < count; ++i) {
        // A negative source channel count is treated as zero.
        const size_t first = size_t(i) * size_t(std::max(srcChannels, 0));
        for (int j = 0; j < channels_; ++j) {
            const int source = order_[size_t(j)];
            // Output channels beyond the source's channels are filled with silence; a mono source
            // into 2 channels gives channel 1 zeros.
            const float sample = source < srcChannels ? frames[first + size_t(source)] : 0.0f;
            const size_t at = size_t(fill_ * channels_ + j);
            if (codec_ == Codec::opus) {
                opusIn_[at] = sample;
            } else {
                putPCM24(packet_.data() + kAudioHeaderSize + at * 3, sample);
            }
        }
        ++framesPushed_;
        // A partly filled packet waits for the next push instead of being sent short.
        if (++fill_ == framesPerPacket_) flush();
    }
}

void Packetizer::flush() {
    fill_ = 0;
    size_t payload = 0;
    if (codec_ == Codec::opus) {
        const int coded = hbq_encode(encoder_.get(), opusIn_.data(), framesPerPacket_,
                                     packet_.data() + kAudioHeaderSize, int32_t(kMaxOpusPayload));
        if (coded <= 0) {
            // The number and the stream time go with the lost packet: viewers see a gap, not
            // a shift.
            ++seq_;
            sampleIndex_ += uint64_t(framesPerPacket_);
            return;
        }
        payload = size_t(coded);
    } else {
        payload = size_t(channels_ * framesPerPacket_ * 3);
    }

    PacketHeader header;
    header.channels = uint8_t(channels_);
    header.codec = codec_;
    header.seq = seq_;
    header.sampleIndex = sampleIndex_;
    header.sampleRate = sampleRate_;
    header.framesPerPacket = uint16_t(framesPerPacket_);
    // Without a map, the header's timecode fields keep their defaults.
    if (map_) {
        header.tcRateCode = uint8_t(map_->rate);
        header.tcAnchor = map_->base + codecDelay_;
    }
    header.write(packet_.data());

    const std::span<const uint8_t> datagram(packet_.data(), kAudioHeaderSize + payload);
    {
        // copyAudioPacket reads the history on another call path, so both sides take historyLock.
        std::lock_guard hold(historyLock);
        history_.store(seq_, datagram);
    }
    // A packet nobody took stays in the history for resend requests.
    udp_->send(datagram);
    resendBudget_.noteSent(datagram.size());
    // The sequence number and sample index advance only once the packet is out. With 240 frames
    // per packet, the index goes 0, 240, 480.
    ++seq_;
    sampleIndex_ += uint64_t(framesPerPacket_);
}

size_t Packetizer::copyAudioPacket(uint32_t seq, std::span<uint8_t> out) const {
    std::lock_guard hold(historyLock);
    return history_.copy(seq, out);
}

void Packetizer::sendNames() {
    std::array<uint8_t, kLayoutBufferSize> message;
    size_t length = 0;
    {
        // The layout is written under namesLock and sent after the lock is released.
        std::lock_guard hold(namesLock);
        const LayoutInfo info{uint8_t(shownChannels_), sendsVideo_, layoutCode_};
        length = writeLayout(message, names_, channels_, kProgramVersion, info);
    }
    udp_->send(std::span(message.data(), length));
}

void Packetizer::setNames(std::vector<std::string> names) {
    std::lock_guard hold(namesLock);
    // An unchanged list leaves lastNamesSent_ alone.
    if (names == names_) return;
    names_ = std::move(names);
    lastNamesSent_ = 0;
}

void Packetizer::setShownChannels(int count) {
    std::lock_guard hold(namesLock);
    // The count is clamped to 0 to 255 because sendNames narrows it to one byte. Unlike the other
    // setters, this one zeros lastNamesSent_ even when the count is unchanged.
    shownChannels_ = std::clamp(count, 0, 255);
    lastNamesSent_ = 0;
}

void Packetizer::setLayoutCode(uint8_t code) {
    std::lock_guard hold(namesLock);
    if (code == layoutCode_) return;
    layoutCode_ = code;
    lastNamesSent_ = 0;
}

void Packetizer::setSendsVideo(uint8_t flag) {
    std::lock_guard hold(namesLock);
    if (flag == sendsVideo_) return;
    sendsVideo_ = flag;
    lastNamesSent_ = 0;
}

}  // namespace quillon
