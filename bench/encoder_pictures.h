#pragma once

// The pictures the encoder benchmarks feed: 1920x1080 NV12, looping every 32 pictures, drawn
// once before any clock starts.
#include <cstdint>
#include <vector>

#include "base/pixel_buffer.h"

namespace quillon {

constexpr int kBenchWidth = 1920;
constexpr int kBenchHeight = 1080;
constexpr int64_t kBenchBitrate = 20'000'000;

// Two layers of smoothed noise sliding past each other, so no single motion vector predicts a
// block: far harder than a screen.
const PixelBufferRef& noisePicture(int64_t index);
// A desktop: panels, and a window of small high-contrast glyphs scrolling by 16 px a picture.
const PixelBufferRef& desktopPicture(int64_t index);

// The value below which a share `p` of `values` lies.
double percentile(std::vector<double> values, double p);

}  // namespace quillon
