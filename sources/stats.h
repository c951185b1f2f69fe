#pragma once

#include <cstdint>

namespace quillon {

// What a picture source reports about its pictures; a snapshot taken under the source's lock.
struct Stats {
    int32_t width = 0;  // of the last picture
    int32_t height = 0;
    double fps = 0;         // over the last 5 seconds
    int64_t frames = 0;     // delivered since the source was made
    int64_t dropped = 0;    // dropped by the platform; only capture devices count them
    uint64_t lastHost = 0;  // host ticks of the last picture

    bool operator==(const Stats&) const = default;
};

}  // namespace quillon
