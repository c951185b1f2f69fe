#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pixel_buffer.h"

namespace quillon {

// Peak signal-to-noise ratio in dB of `actual` against the expected plane (its rowBytes by height
// samples); infinity when they are equal.
double planePsnr(const Plane& expected, const uint8_t* actual, size_t actualBytesPerRow);

}  // namespace quillon
