#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "appletv/datagram_format.h"
#include "tools/decode/h264_decoder.h"
#include "tools/tv-sim/gap_tracker.h"

namespace quillon {

// The picture half of the viewer: fragments put back into encoded frames, fragment gaps asked
// for again, frames decoded in order from a keyframe on, and a keyframe asked for when a frame
// cannot be completed or none has come yet.
class VideoTrack {
  public:
    struct Stats {
        uint64_t fragmentsReceived = 0;  // distinct fragments
        uint64_t repairedByResend = 0;
        uint64_t duplicates = 0;
        uint64_t malformed = 0;
        uint64_t resendRequests = 0;
        uint64_t restarts = 0;
        uint64_t framesCompleted = 0;   // up to the freeze point
        uint64_t framesIncomplete = 0;  // given up after the wait
        uint64_t keyframesCompleted = 0;
        uint64_t framesSkipped = 0;  // complete, but waiting for a keyframe
        uint64_t keyframeRequests = 0;
        // Every frame given up was followed by a complete keyframe.
        uint64_t giveUpsRecovered = 0;
        bool awaitingRecovery = false;
        uint64_t pictures = 0;  // decoded by libavcodec
        int width = 0;          // of the decoded pictures
        int height = 0;
        bool sizeSteady = true;  // every decoded picture had the first one's size
        uint64_t decodeErrors = 0;
        std::optional<double> firstPosition;
        bool positionsIncreasing = true;
        // With an H.264 file, the stream position of every frame written to it (and given to the
        // decoder), in order: decoding the file again pairs each picture with its position.
        std::vector<double> decodedPositions;
        // Where each completed picture sat against the sound heard when it completed.
        uint64_t clockChecked = 0;
        std::optional<double> maxAheadSamples;
        std::optional<double> maxBehindSamples;
    };

    // `h264Path` empty: no file.
    VideoTrack(GapTracker::Policy policy, double frameWaitSeconds, const std::string& h264Path);

    bool fileOk() const { return !fileFailed_; }

    // One opened fragment. `heardUpTo` is the end of the newest sound received, in samples.
    void take(std::span<const uint8_t> fragment, double now, std::optional<uint64_t> heardUpTo);
    std::vector<uint32_t> due(double now);
    // Whether a keyframe request should go out now (at most one per interval).
    bool wantsKeyframe(double now);
    // Decodes complete frames in order; gives up on a frame that waited too long.
    void settle(double now);
    // From now on frames after the newest one seen are assembled but not counted.
    void freeze();
    bool settled() const;
    // Counts what is still unfinished as incomplete and drains the decoder.
    void finish();

    const Stats& stats() const { return stats_; }

  private:
    struct Frame {
        FragmentHeader header;  // of the first fragment taken; the others must agree
        std::vector<uint8_t> data;
        std::vector<bool> have;
        uint32_t received = 0;
        bool complete() const { return received == header.count; }
    };
    struct FileClose {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    bool fits(const FragmentHeader& header, size_t payload) const;
    void restart(const FragmentHeader& header);
    void completed(const Frame& frame, std::optional<uint64_t> heardUpTo);
    void show(const Frame& frame);
    void giveUp();
    void takePictures();
    bool counts(uint32_t frameNumber) const;

    GapTracker seqs_;
    const double frameWait_;
    const std::string h264Path_;
    std::unique_ptr<std::FILE, FileClose> file_;
    bool fileFailed_ = false;
    H264Decoder decoder_;

    std::map<uint32_t, Frame> frames_;  // by frame number, not yet shown or given up
    bool started_ = false;
    uint32_t nextFrame_ = 0;
    std::optional<double> nextKnownSince_;  // when the next frame was first known to exist
    std::optional<uint32_t> frozenAt_;      // the newest frame number at the freeze
    bool frozen_ = false;
    std::optional<uint32_t> highestFrame_;
    bool needKeyframe_ = false;
    bool haveKeyframe_ = false;
    std::optional<double> lastKeyframeRequest_;
    std::optional<uint32_t> lastGiveUp_;
    std::optional<double> lastPosition_;
    uint64_t layoutErrors_ = 0;  // complete frames whose encoded layout did not add up
    Stats stats_;
};

}  // namespace quillon
