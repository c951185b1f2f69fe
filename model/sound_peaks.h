#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace quillon {

inline constexpr int kMeterChannels = 16;
using MeterLevels = std::array<float, kMeterChannels>;

// The peak accumulators the sound thread fills and the meter timer empties. Shared by the model
// and its sound handlers, so a handler still running while the model goes never touches it.
class SoundPeaks {
  public:
    // One comparison per sample, one lock per block; channels at and above `channels` are left out.
    void accumulate(const float* samples, int64_t frames, int64_t blockChannels, int64_t channels);
    // The peaks since the last call; they start again from 0.
    MeterLevels take();

  private:
    std::mutex peakLock;  // guards peaks
    MeterLevels peaks{};
};

// The meter's scale: a peak (absolute sample value) to a level 0…1, in 32-bit arithmetic.
float meterLevel(float peak);

// The next level shown: rises at once, falls by at most `kMeterFall` per meter tick.
inline constexpr float kMeterFall = 0.08f;
MeterLevels nextLevels(const MeterLevels& previous, const MeterLevels& peaks);

}  // namespace quillon
