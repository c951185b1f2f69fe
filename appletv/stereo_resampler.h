#pragma once

#include <cstddef>
#include <span>

namespace quillon {

// Turns blocks of interleaved sound of any rate and channel count into 48 kHz stereo, by linear
// interpolation that carries its read position and the last frame from one block to the next,
// so consecutive blocks join without a click. Left is channel 0, right channel 1 (or channel 0
// again for mono); further channels are left out.
class StereoResampler {
public:
    static constexpr double kOutputRate = 48000;

    // Writes at most out.size() / 2 frames into `out`; returns how many.
    size_t convert(const float* frames, int count, int channels, double rate, std::span<float> out);

private:
    double phase_ = 0;
    float prevLeft_ = 0;
    float prevRight_ = 0;
};

}  // namespace quillon
