#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "appletv/datagram_format.h"
#include "tools/quillon-probe/wav_writer.h"
#include "tools/tv-sim/gap_tracker.h"

struct OpusMSDecoder;

namespace quillon {

// The sound half of the viewer: audio packets in sequence order, gaps asked for again, Opus
// decoded with the sender's layout (one mono stream per channel), an optional WAV file.
class AudioTrack {
  public:
    struct Stats {
        uint64_t packetsReceived = 0;  // distinct packets, resent ones included
        uint64_t repairedByResend = 0;
        uint64_t duplicates = 0;
        uint64_t missingAtEnd = 0;  // never arrived, within the first and the last one taken
        uint64_t resendRequests = 0;
        uint64_t restarts = 0;
        uint64_t malformed = 0;
        uint64_t packetsDecoded = 0;
        uint64_t framesDecoded = 0;  // sample frames, concealed ones included
        uint64_t decodeErrors = 0;
        float peak = 0;  // the largest absolute sample decoded
        uint32_t sampleRate = 0;
        int channels = 0;
        int framesPerPacket = 0;
        // Every packet decoded at the position the one before ended, none missing.
        bool continuous = true;
        std::optional<uint64_t> firstPosition;
        std::optional<uint64_t> lastPosition;
    };

    // `wavPath` empty: no file.
    AudioTrack(GapTracker::Policy policy, const std::string& wavPath);
    ~AudioTrack();
    AudioTrack(const AudioTrack&) = delete;
    AudioTrack& operator=(const AudioTrack&) = delete;

    bool wavOk() const { return !wav_ || wav_->ok(); }

    // One opened audio packet.
    void take(std::span<const uint8_t> packet);
    // The numbers to ask for again now.
    std::vector<uint32_t> due(double now);
    // Decodes what can be decoded in order.
    void settle();
    // From now on only packets up to the last one seen count.
    void freeze();
    // Everything up to the freeze point is decoded or given up.
    bool settled() const;
    // Gives up on what is still missing; closes the WAV file.
    void finish();

    // The end of the newest sound received, in stream samples: the sender's clock as we hear it.
    std::optional<uint64_t> heardUpTo() const { return heardUpTo_; }
    const Stats& stats() const { return stats_; }

  private:
    struct DecoderFree {
        void operator()(OpusMSDecoder* decoder) const;
    };

    bool acceptHeader(const PacketHeader& header);
    void decodeNext(std::optional<std::vector<uint8_t>> packet);
    void write(std::span<const float> samples);

    GapTracker seqs_;
    std::unique_ptr<WavWriter> wav_;
    std::unique_ptr<OpusMSDecoder, DecoderFree> decoder_;
    std::map<uint32_t, std::vector<uint8_t>> pending_;  // received, not yet decoded
    uint32_t next_ = 0;                                 // the next number to decode
    bool frozen_ = false;
    std::optional<uint64_t> expectedPosition_;
    std::optional<uint64_t> heardUpTo_;
    std::vector<float> pcm_;
    std::vector<uint8_t> wavBytes_;
    Stats stats_;
};

}  // namespace quillon
