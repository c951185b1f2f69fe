#pragma once

#include <algorithm>
#include <cstdint>

#include "base/host_time.h"

namespace quillon {

// A rate limit on the receive path: tokens flow in at `perSecond` up to one second's worth.
// A bucket never used refills from tick 0, so it starts full.
struct TokenBucket {
    double tokens = 0;
    uint64_t at = 0;  // host ticks of the last refill

    // Takes `amount` tokens at host tick `now` if there are that many.
    bool take(double amount, double perSecond, uint64_t now) {
        const double elapsed = now > at ? HostTime::seconds(now - at) : 0.0;
        tokens = std::min(perSecond, tokens + elapsed * perSecond);
        at = std::max(at, now);
        if (tokens < amount) return false;
        tokens -= amount;
        return true;
    }
};

}  // namespace quillon
