/*
 * Formats a TvSimSummary as indented JSON and decides whether pictures and sound kept one clock.
 * Optional measurements become JSON null through orNull, and an absent layout becomes null too.
 * The audio, video and clock figures go into nested objects. Several keys differ from their field
 * names, such as resendRequestsSent for resendRequests and opusPacketsDecoded for packetsDecoded.
 */
#include "tvsim_summary.h"

#include <nlohmann/json.hpp>

namespace quillon {

namespace {
template <typename T>
nlohmann::json orNull(const std::optional<T>& value) {
    // An empty optional is written as null rather than as a default number, so a reader can tell
    // "not measured" from a zero.
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
}  // namespace

// Needs at least one checked picture: with clockChecked at 0 the answer is false. Example: at most
// 3000 samples ahead and 20000 behind passes, while 6000 ahead fails against the 4800 limit.
bool sameClock(const VideoTrack::Stats& video) {
    return video.clockChecked > 0 && video.maxAheadSamples <= kClockAheadSamples &&
           video.maxBehindSamples <= kClockBehindSamples;
}

std::string tvSimJson(const TvSimSummary& s) {
    const auto& a = s.audio;
    const auto& v = s.video;
    // Stays null when no readable layout message arrived.
    nlohmann::json layout = nullptr;
    if (s.layout) {
        layout = {{"version", s.layout->version},
                  {"names", s.layout->names},
                  {"shownChannels", s.layout->info.shownChannels},
                  {"sendsVideo", s.layout->info.sendsVideo},
                  {"layoutCode", s.layout->info.layoutCode}};
    }
    // These keys are what readers of the summary parse, so renaming one changes the output format.
    const nlohmann::json json = {
        {"port", s.port},
        {"sender", s.sender},
        {"keyExchanged", s.keyExchanged},
        {"datagramsReceived", s.datagramsReceived},
        {"datagramsDropped", s.datagramsDropped},
        {"keyOffersReceived", s.keyOffersReceived},
        {"envelopesOpened", s.envelopesOpened},
        {"sendersLearned", s.sendersLearned},
        {"envelopesFromLastSender", s.envelopesFromLastSender},
        {"pairedByNumber", s.pairedByNumber},
        {"pairedByTrust", s.pairedByTrust},
        {"samePassword", s.samePassword},
        {"unopened", s.unopened},
        {"stun", s.stun},
        {"foreign", s.foreign},
        {"oversized", s.oversized},
        {"otherMessages", s.otherMessages},
        {"reportsSent", s.reportsSent},
        {"layoutMessages", s.layoutMessages},
        {"layoutMalformed", s.layoutMalformed},
        {"layout", layout},
        {"audio",
         {{"packetsReceived", a.packetsReceived},
          {"repairedByResend", a.repairedByResend},
          {"missingAtEnd", a.missingAtEnd},
          {"duplicates", a.duplicates},
          {"malformed", a.malformed},
          {"restarts", a.restarts},
          {"resendRequestsSent", a.resendRequests},
          {"opusPacketsDecoded", a.packetsDecoded},
          {"framesDecoded", a.framesDecoded},
          {"decodeErrors", a.decodeErrors},
          {"peak", a.peak},
          {"sampleRate", a.sampleRate},
          {"channels", a.channels},
          {"framesPerPacket", a.framesPerPacket},
          {"continuous", a.continuous},
          {"firstPosition", orNull(a.firstPosition)},
          {"lastPosition", orNull(a.lastPosition)}}},
        {"video",
         {{"fragmentsReceived", v.fragmentsReceived},
          {"repairedByResend", v.repairedByResend},
          {"duplicates", v.duplicates},
          {"malformed", v.malformed},
          {"restarts", v.restarts},
          {"resendRequestsSent", v.resendRequests},
          {"framesCompleted", v.framesCompleted},
          {"framesIncomplete", v.framesIncomplete},
          {"framesSkipped", v.framesSkipped},
          {"keyframesCompleted", v.keyframesCompleted},
          {"keyframeRequestsSent", v.keyframeRequests},
          {"giveUpsRecovered", v.giveUpsRecovered},
          {"awaitingRecovery", v.awaitingRecovery},
          {"pictures", v.pictures},
          {"width", v.width},
          {"height", v.height},
          {"sizeSteady", v.sizeSteady},
          {"decodeErrors", v.decodeErrors},
          {"firstPosition", orNull(v.firstPosition)},
          {"positionsIncreasing", v.positionsIncreasing},
          {"decodedPositions", v.decodedPositions}}},
        {"clock",
         {{"picturesChecked", v.clockChecked},
          {"maxAheadSamples", orNull(v.maxAheadSamples)},
          {"maxBehindSamples", orNull(v.maxBehindSamples)},
          {"sameClock", sameClock(v)}}},
    };
    // Indented by two spaces, so the summary stays readable on stdout.
    return json.dump(2);
}

}  // namespace quillon
