/*
 * Accumulates round-trip statistics and serializes every summary field as indented JSON, with
 * absent values written as null.
 */
#include "probe_summary.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quillon {

void ProbeSummary::addRoundTrip(double ms) {
    ++pongs;
    rttSumMs += ms;
    // value_or(ms) lets the first sample set both bounds. After 12 ms and then 8 ms, the minimum
    // is 8, the maximum 12 and the sum 20.
    rttMinMs = std::min(rttMinMs.value_or(ms), ms);
    rttMaxMs = std::max(rttMaxMs.value_or(ms), ms);
}

std::string summaryJson(const ProbeSummary& s) {
    const auto orNull = [](std::optional<double> v) {
        return v ? nlohmann::json(*v) : nlohmann::json();
    };
    // The average is derived here from the sum and the pong count, and is null when there are no
    // pongs instead of dividing by zero. firstPictureKeyframe stays null until a picture with a
    // full header arrived.
    nlohmann::json json = {
        {"hello", s.helloReceived},
        {"version", s.version},
        {"screenTiming", s.screenTiming},
        {"sourceName", s.sourceName},
        {"pictures", s.pictures},
        {"keyframes", s.keyframes},
        {"malformed", s.malformed},
        {"width", s.width},
        {"height", s.height},
        {"firstPictureKeyframe", s.firstPictureKeyframe ? nlohmann::json(*s.firstPictureKeyframe) : nlohmann::json()},
        {"capturedIncreasing", s.capturedIncreasing},
        {"soundBlocks", s.soundBlocks},
        {"soundFrames", s.soundFrames},
        {"soundSkipped", s.soundSkipped},
        {"soundMalformed", s.soundMalformed},
        {"soundRate", s.soundRate},
        {"soundChannels", s.soundChannels},
        {"pingsSent", s.pingsSent},
        {"pongs", s.pongs},
        {"keyframeRequests", s.keyframeRequests},
        {"rttMinMs", orNull(s.rttMinMs)},
        {"rttAvgMs", s.pongs ? nlohmann::json(s.rttSumMs / double(s.pongs)) : nlohmann::json()},
        {"rttMaxMs", orNull(s.rttMaxMs)},
        {"bytes", s.bytes},
        {"closedBySender", s.closedBySender},
    };
    // Source names come from the network: never let invalid UTF-8 make the dump throw.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillon
