/*
 * Reads CLOCK_MONOTONIC as whole nanoseconds, so each tick is one nanosecond.
 */
#include "host_time.h"

#include <ctime>

namespace quillon {

const double HostTime::nanosPerTick = 1.0;

uint64_t HostTime::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

}  // namespace quillon
