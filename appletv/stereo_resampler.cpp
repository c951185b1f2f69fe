#include "stereo_resampler.h"

#include <algorithm>
#include <cmath>

namespace quillon {

size_t StereoResampler::convert(const float* frames, int count, int channels, double rate,
                                std::span<float> out) {
    const size_t capacity = out.size() / 2;
    const auto left = [&](int i) { return frames[size_t(i) * size_t(channels)]; };
    const auto right = [&](int i) { return frames[size_t(i) * size_t(channels) + (channels > 1 ? 1 : 0)]; };
    if (rate == kOutputRate) {
        const size_t n = std::min(size_t(count), capacity);
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = left(int(i));
            out[2 * i + 1] = right(int(i));
        }
        return n;
    }
    const double step = rate / kOutputRate;
    double p = phase_;
    size_t n = 0;
    while (p < double(count - 1) && n < capacity) {
        const int i = int(std::floor(p));
        const float f = float(p - i);
        const float aLeft = i < 0 ? prevLeft_ : left(i);
        const float aRight = i < 0 ? prevRight_ : right(i);
        out[2 * n] = aLeft + (left(i + 1) - aLeft) * f;
        out[2 * n + 1] = aRight + (right(i + 1) - aRight) * f;
        ++n;
        p += step;
    }
    // A block cut short by the output's size would leave the position far behind the next block,
    // whose reads would then start before its first frame: start it from the carried frame.
    phase_ = std::max(p - count, -1.0);
    prevLeft_ = left(count - 1);
    prevRight_ = right(count - 1);
    return n;
}

}  // namespace quillon
