#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "appletv/datagram_format.h"
#include "tools/tv-sim/audio_track.h"
#include "tools/tv-sim/video_track.h"

namespace quillon {

// What a tv-sim run saw, printed as JSON at the end.
struct TvSimSummary {
    uint16_t port = 0;
    std::string sender;         // address string, empty when nothing was heard
    bool keyExchanged = false;  // an envelope of the sender opened under the session key

    uint64_t datagramsReceived = 0;  // every datagram that reached the socket
    uint64_t datagramsDropped = 0;   // by the simulated loss
    uint64_t keyOffersReceived = 0;
    uint64_t envelopesOpened = 0;
    uint64_t sendersLearned = 0;           // a pairing after the first one lets a new one in
    uint64_t envelopesFromLastSender = 0;  // since the last sender was learned
    uint64_t pairedByNumber = 0;
    uint64_t pairedByTrust = 0;
    bool samePassword = true;  // every pairing delivered the password of the first
    uint64_t unopened = 0;  // neither a key offer nor an envelope we could open
    uint64_t stun = 0;      // ignored
    uint64_t foreign = 0;   // from another address than the sender's
    uint64_t oversized = 0;
    uint64_t otherMessages = 0;  // opened, but of no kind a viewer takes
    uint64_t reportsSent = 0;
    uint64_t layoutMessages = 0;
    uint64_t layoutMalformed = 0;
    std::optional<Layout> layout;  // the last one

    AudioTrack::Stats audio;
    VideoTrack::Stats video;
};

// Pictures and sound share one clock when every checked picture's position lies at most
// kClockAheadSamples after the sound heard by the time it completed, and at most
// kClockBehindSamples before it.
inline constexpr double kClockAheadSamples = 4800;    // 100 ms: the newest sound may be in flight
inline constexpr double kClockBehindSamples = 48000;  // 1 s: encoding, pacing and resends
bool sameClock(const VideoTrack::Stats& video);

std::string tvSimJson(const TvSimSummary& summary);

}  // namespace quillon
