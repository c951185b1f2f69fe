#pragma once

#include <cstdint>
#include <limits>

namespace quillon {

// Host time of a capture stream's frames, from when its data arrives. Data never arrives before
// it was captured, so the lowest (arrival − position) seen is the closest bound on the stream's
// start; it is kept over a sliding window of two halves so that clock drift is followed. This
// holds on PulseAudio and PipeWire alike, where the stream's reported latency swings by tens of
// milliseconds on PipeWire.
class ArrivalClock {
  public:
    static constexpr int kHalfWindow = 100;  // arrivals, about one second of 10 ms fragments

    explicit ArrivalClock(double rate) : nanosPerFrame_(1e9 / rate) {}

    // Data up to frame position `end` (frames since the stream began) has arrived at `now`.
    void arrived(uint64_t now, uint64_t end) {
        const int64_t offset = int64_t(now) - int64_t(double(end) * nanosPerFrame_);
        if (offset < current_) current_ = offset;
        if (++count_ == kHalfWindow) {
            previous_ = current_;
            current_ = kNone;
            count_ = 0;
        }
    }

    // Host ticks at which frame `position` was captured.
    uint64_t timeOf(uint64_t position) const {
        const int64_t offset = current_ < previous_ ? current_ : previous_;
        return uint64_t(offset + int64_t(double(position) * nanosPerFrame_));
    }

  private:
    static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    double nanosPerFrame_;
    int64_t current_ = kNone;
    int64_t previous_ = kNone;
    int count_ = 0;
};

}  // namespace quillon
