#pragma once

#include <cstdint>

namespace quillon {

// The monotonic host clock. Ticks are CLOCK_MONOTONIC nanoseconds, so one tick is one nanosecond;
// host seconds are the time base of everything we send.
struct HostTime {
    static const double nanosPerTick;

    static uint64_t now();
    static double seconds(uint64_t ticks) { return double(ticks) * nanosPerTick / 1'000'000'000.0; }
    static double nowSeconds() { return seconds(now()); }
};

}  // namespace quillon
