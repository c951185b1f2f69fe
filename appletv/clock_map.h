#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace quillon {

// Ties host time to the stream's sample clock: one anchor (host ticks, stream position).
// Writers never wait: an update that finds a reader holding the lock is skipped, and the next
// block of sound or silence sets it a few milliseconds later.
class ClockMap {
public:
    void update(uint64_t host, double sample);
    // The stream position at `host` ticks, or nothing before the first anchor.
    std::optional<double> sample(uint64_t host, double rate);

private:
    std::mutex lock_;  // guards the three below
    uint64_t host_ = 0;
    double sample_ = 0;
    bool valid_ = false;
};

}  // namespace quillon
