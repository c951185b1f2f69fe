/*
 * Keeps one host-time anchor and extrapolates stream positions from it.
 */
#include "clock_map.h"

#include "base/host_time.h"

namespace quillon {

void ClockMap::update(uint64_t host, double sample) {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard) return;
    host_ = host;
    sample_ = sample;
    valid_ = true;
}

std::optional<double> ClockMap::sample(uint64_t host, double rate) {
    std::lock_guard guard(lock_);
    if (!valid_) return std::nullopt;
    // Subtracting in whichever order is non-negative keeps the unsigned difference from wrapping
    // for hosts before the anchor.
    const double seconds = host >= host_ ? HostTime::seconds(host - host_) : -HostTime::seconds(host_ - host);
    return sample_ + rate * seconds;
}

}  // namespace quillon
