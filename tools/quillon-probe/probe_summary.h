#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillon {

// What a probe run saw, printed as JSON at the end.
struct ProbeSummary {
    bool helloReceived = false;
    int version = 0;
    bool screenTiming = false;
    std::string sourceName;

    uint64_t pictures = 0;  // every picture message, malformed ones included
    uint64_t keyframes = 0;
    uint64_t malformed = 0;  // pictures whose layout did not add up; not written
    int64_t width = 0;       // of the last picture
    int64_t height = 0;
    std::optional<bool> firstPictureKeyframe;
    std::optional<double> lastCaptured;  // host seconds of the last picture
    bool capturedIncreasing = true;      // every picture taken after the one before

    uint64_t soundBlocks = 0;     // well-formed sound messages
    uint64_t soundFrames = 0;     // sample frames in them
    uint64_t soundSkipped = 0;    // well-formed blocks left out of the WAV file
    uint64_t soundMalformed = 0;  // sound messages whose sizes did not add up
    uint32_t soundRate = 0;       // of the first block
    int soundChannels = 0;

    uint64_t pingsSent = 0;
    uint64_t pongs = 0;
    uint64_t keyframeRequests = 0;
    std::optional<double> rttMinMs;
    double rttSumMs = 0;
    std::optional<double> rttMaxMs;

    uint64_t bytes = 0;  // received from the sender
    bool closedBySender = false;

    void addRoundTrip(double ms);
};

std::string summaryJson(const ProbeSummary& summary);

}  // namespace quillon
