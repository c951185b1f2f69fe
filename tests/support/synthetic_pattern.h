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

// The picture's number drawn over the top-left corner as kStampBits squares of kStampSize
// pixels, black for 0 and white for 1, lowest bit first: coarse enough to survive the encoder.
// Needs a picture at least kStampBits x kStampSize wide and kStampSize high.
inline constexpr int kStampBits = 16;
inline constexpr int kStampSize = 16;
void stampSyntheticFrame(const PixelBuffer& picture, int64_t frame);
// The number read back from a decoded luma plane (`width` samples a row, no padding), modulo
// 2^kStampBits.
int64_t readSyntheticStamp(const uint8_t* luma, int width);

}  // namespace quillon
