#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "base/pixel_buffer.h"
#include "sources/stats.h"

namespace quillon {

// Keeps a source's picture size, count and frame rate. The rate is taken over the arrival times
// of the last 5 seconds, measured on the host clock when each picture is noted.
class FrameCounter {
  public:
    static constexpr double kWindowSeconds = 5.0;

    // Any thread. `host` is the picture's capture time in ticks; it is kept, not used for the rate.
    void note(const PixelBuffer& picture, uint64_t host);
    // The same with the arrival time given in host seconds, so that tests can step time.
    void note(const PixelBuffer& picture, uint64_t host, double arrivalSeconds);

    // Any thread. `dropped` is always 0.
    Stats stats() const;

  private:
    mutable std::mutex lock_;    // guards every field below
    std::deque<double> recent_;  // arrival seconds of the last kWindowSeconds, oldest first
    int32_t width_ = 0;
    int32_t height_ = 0;
    int64_t frames_ = 0;
    uint64_t lastHost_ = 0;
};

}  // namespace quillon
