/*
 * Rebuilds one audio stream. take checks each packet, reports its sequence number to the
 * GapTracker and stores the bytes in pending_ under that number. settle walks next_ forward,
 * decoding stored packets in order and concealing numbers the tracker gave up on; it stops at a
 * number still being asked for. The first accepted header creates the Opus decoder and fixes the
 * format that later packets must match. finish freezes the track, decodes or conceals everything
 * up to the highest number seen, then closes the WAV file.
 */
#include "audio_track.h"

#include <opus/opus_multistream.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace quillon {

namespace {
// Cap on numbers handed out by one due call; the rest wait for a later call.
constexpr size_t kMaxRequestEntries = 256;
constexpr int kMaxOpusFrames = 5760;  // 120 ms at 48 kHz, the longest Opus packet
constexpr int kMaxChannels = 16;
// Positions beyond this are not exact as binary64 and come from no real stream.
constexpr uint64_t kMaxPosition = uint64_t(1) << 53;

bool isOpusRate(uint32_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}
}  // namespace

void AudioTrack::DecoderFree::operator()(OpusMSDecoder* decoder) const {
    opus_multistream_decoder_destroy(decoder);
}

AudioTrack::AudioTrack(GapTracker::Policy policy, const std::string& wavPath) : seqs_(policy) {
    if (!wavPath.empty()) wav_ = std::make_unique<WavWriter>(wavPath);
}

AudioTrack::~AudioTrack() = default;

// Nothing is changed for a rejected header. Stereo at 48 kHz, for example, gets mapping {0, 1}:
// two streams, none coupled.
bool AudioTrack::acceptHeader(const PacketHeader& header) {
    if (header.codec != Codec::opus || !isOpusRate(header.sampleRate) || header.channels < 1 ||
        header.channels > kMaxChannels || header.framesPerPacket < 1 ||
        header.framesPerPacket > kMaxOpusFrames || header.sampleIndex >= kMaxPosition) {
        return false;
    }
    // The format is fixed once a decoder exists: a differing header is counted as malformed by
    // take, and the decoder is not rebuilt.
    if (decoder_) {
        return header.channels == stats_.channels && header.sampleRate == stats_.sampleRate &&
               header.framesPerPacket == stats_.framesPerPacket;
    }
    // The sender codes every channel as its own mono stream: as many streams, none coupled.
    std::array<unsigned char, kMaxChannels> mapping{};
    for (int i = 0; i < header.channels; ++i) mapping[size_t(i)] = uint8_t(i);
    int error = OPUS_OK;
    decoder_.reset(opus_multistream_decoder_create(opus_int32(header.sampleRate), header.channels,
                                                   header.channels, 0, mapping.data(), &error));
    // The decoder is cleared on any failure, so the next valid header tries again.
    if (!decoder_ || error != OPUS_OK) {
        decoder_.reset();
        return false;
    }
    stats_.channels = header.channels;
    stats_.sampleRate = header.sampleRate;
    stats_.framesPerPacket = header.framesPerPacket;
    // One packet of interleaved floats: 960 frames × 2 channels = 1920 values.
    pcm_.resize(size_t(header.framesPerPacket) * size_t(header.channels));
    return true;
}

void AudioTrack::take(std::span<const uint8_t> packet) {
    const auto header = PacketHeader::read(packet);
    // min keeps the subspan in range when the packet is shorter than the header; the payload is
    // then empty and the packet rejected.
    const auto payload = packet.subspan(std::min(packet.size(), kAudioHeaderSize));
    if (!header || payload.empty() || payload.size() > kMaxOpusPayload || !acceptHeader(*header)) {
        ++stats_.malformed;
        return;
    }
    // Updated before the freeze and duplicate checks, so any valid packet advances it. Example:
    // index 96000 with 960 frames gives 96960.
    heardUpTo_ = std::max(heardUpTo_.value_or(0), header->sampleIndex + header->framesPerPacket);
    // After the freeze only the numbers already seen still matter.
    if (frozen_ && (!seqs_.started() || !seqs_.isSeen(header->seq))) return;

    // receive begins the tracker on the first packet, so whether it had started must be read
    // before the call; only the first fresh packet sets next_.
    const bool wasStarted = seqs_.started();
    switch (seqs_.receive(header->seq)) {
        // Packets stored and the position expected from the old run no longer apply; decoding
        // resumes at the new number.
        case GapTracker::Arrival::restart:
            ++stats_.restarts;
            stats_.continuous = false;
            pending_.clear();
            expectedPosition_.reset();
            next_ = header->seq;
            break;
        case GapTracker::Arrival::fresh:
            if (!wasStarted) next_ = header->seq;
            break;
        case GapTracker::Arrival::repaired:
            ++stats_.repairedByResend;
            break;
        case GapTracker::Arrival::filled:
            break;
        case GapTracker::Arrival::duplicate:
        case GapTracker::Arrival::late:
        case GapTracker::Arrival::stale:
            ++stats_.duplicates;
            return;
    }
    ++stats_.packetsReceived;
    // The whole packet, header included, is kept so decodeNext can read its position again.
    pending_[header->seq].assign(packet.begin(), packet.end());
}

// resendRequests counts non-empty batches, not single numbers.
std::vector<uint32_t> AudioTrack::due(double now) {
    auto wanted = seqs_.due(now, kMaxRequestEntries);
    if (!wanted.empty()) ++stats_.resendRequests;
    return wanted;
}

void AudioTrack::settle() {
    while (seqs_.started() && seqs_.isSeen(next_)) {
        // A seen number is either stored, still missing, or dropped from missing_ by the tracker's
        // due.
        if (const auto entry = pending_.find(next_); entry != pending_.end()) {
            decodeNext(std::move(entry->second));
            pending_.erase(entry);
        } else if (!seqs_.isMissing(next_)) {
            decodeNext(std::nullopt);  // given up
        } else {
            return;  // still being asked for
        }
        ++next_;
    }
}

void AudioTrack::freeze() { frozen_ = true; }

// True when nothing has started or next_ has passed the highest number seen.
bool AudioTrack::settled() const { return !seqs_.started() || !seqs_.isSeen(next_); }

void AudioTrack::finish() {
    freeze();
    // Unlike settle, numbers still being asked for are not waited on but concealed.
    while (seqs_.started() && seqs_.isSeen(next_)) {
        const auto entry = pending_.find(next_);
        if (entry != pending_.end()) {
            decodeNext(std::move(entry->second));
            pending_.erase(entry);
        } else {
            decodeNext(std::nullopt);
        }
        ++next_;
    }
    if (wav_) wav_->finish();
}

void AudioTrack::decodeNext(std::optional<std::vector<uint8_t>> packet) {
    const int frames = stats_.framesPerPacket;
    int decoded = 0;
    if (packet) {
        const auto header = PacketHeader::read(*packet);  // checked when it was taken
        // After a packet at 96000 with 960 frames, the next must start at 96960 or the stream
        // counts as not continuous.
        if (expectedPosition_ && header->sampleIndex != *expectedPosition_)
            stats_.continuous = false;
        if (!stats_.firstPosition) stats_.firstPosition = header->sampleIndex;
        stats_.lastPosition = header->sampleIndex;
        expectedPosition_ = header->sampleIndex + uint64_t(frames);
        const auto payload = std::span(*packet).subspan(kAudioHeaderSize);
        // Asked for exactly `frames` frames; any other result counts as an error.
        decoded = opus_multistream_decode_float(decoder_.get(), payload.data(),
                                                opus_int32(payload.size()), pcm_.data(), frames, 0);
        if (decoded == frames) {
            ++stats_.packetsDecoded;
        } else {
            ++stats_.decodeErrors;
        }
    } else {
        ++stats_.missingAtEnd;
        stats_.continuous = false;
        // A concealed block moves the expected position on, so the packet after the gap is checked
        // against where it should start.
        if (expectedPosition_) *expectedPosition_ += uint64_t(frames);
        // Concealment keeps the file on the stream's time line.
        decoded = opus_multistream_decode_float(decoder_.get(), nullptr, 0, pcm_.data(), frames, 0);
    }
    // Failed decodes become silence, so every number adds exactly `frames` frames to the file and
    // the stats.
    if (decoded != frames) std::fill(pcm_.begin(), pcm_.end(), 0.0f);
    for (const float sample : pcm_) stats_.peak = std::max(stats_.peak, std::abs(sample));
    stats_.framesDecoded += uint64_t(frames);
    write(pcm_);
}

void AudioTrack::write(std::span<const float> samples) {
    if (!wav_) return;
    // WAV samples are little-endian whatever the machine.
    wavBytes_.resize(samples.size() * 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint32_t bits = std::bit_cast<uint32_t>(samples[i]);
        for (int b = 0; b < 4; ++b) wavBytes_[i * 4 + size_t(b)] = uint8_t(bits >> (8 * b));
    }
    // A full or otherFormat result drops the block without affecting wavOk(), which reflects only
    // failed writes.
    wav_->append(stats_.sampleRate, stats_.channels, wavBytes_);
}

}  // namespace quillon
