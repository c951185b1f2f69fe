#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pixel_buffer.h"

namespace quillon {

// The moving test picture: a luma gradient with a bright bar that moves right by a fixed step each
// frame (wrapping around), over a still chroma gradient. Deterministic per frame index, so a
// test can draw the picture it expects a decoder to return.
void drawSyntheticPattern(const PixelBuffer& picture, int64_t frame);

// Column where the bar starts in frame `frame` of a picture `width` wide; it is barWidth wide.
int syntheticBarX(int width, int64_t frame);
int syntheticBarWidth(int width);

// Peak signal-to-noise ratio in dB of `actual` against the expected plane (its rowBytes by height
// samples); infinity when they are equal.
double planePsnr(const Plane& expected, const uint8_t* actual, size_t actualBytesPerRow);

}  // namespace quillon
