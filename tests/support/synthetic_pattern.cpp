#include "synthetic_pattern.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillon {

int syntheticBarWidth(int width) { return std::max(2, width / 16); }

int syntheticBarX(int width, int64_t frame) {
    const int64_t step = std::max(2, width / 64);
    return int(frame * step % width);
}

void drawSyntheticPattern(const PixelBuffer& picture, int64_t frame) {
    const int width = picture.width();
    const int height = picture.height();
    const int barX = syntheticBarX(width, frame);
    const int barWidth = syntheticBarWidth(width);
    const Plane& luma = picture.plane(0);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = luma.data + size_t(y) * luma.bytesPerRow;
        for (int x = 0; x < width; ++x) {
            const bool inBar = (x - barX + width) % width < barWidth;
            row[x] = inBar ? 235 : uint8_t(16 + x * 160 / width + y * 40 / height);
        }
    }
    const Plane& chroma = picture.plane(1);
    for (int y = 0; y < chroma.height; ++y) {
        uint8_t* row = chroma.data + size_t(y) * chroma.bytesPerRow;
        for (int x = 0; x < chroma.width; ++x) {
            row[2 * x] = uint8_t(96 + y * 64 / chroma.height);     // Cb
            row[2 * x + 1] = uint8_t(96 + x * 64 / chroma.width);  // Cr
        }
    }
}

double planePsnr(const Plane& expected, const uint8_t* actual, size_t actualBytesPerRow) {
    double squares = 0;
    for (int y = 0; y < expected.height; ++y) {
        const uint8_t* want = expected.data + size_t(y) * expected.bytesPerRow;
        const uint8_t* got = actual + size_t(y) * actualBytesPerRow;
        for (int x = 0; x < expected.rowBytes; ++x) {
            const double difference = double(want[x]) - double(got[x]);
            squares += difference * difference;
        }
    }
    if (squares == 0) return std::numeric_limits<double>::infinity();
    const double mean = squares / (double(expected.rowBytes) * expected.height);
    return 10 * std::log10(255.0 * 255.0 / mean);
}

}  // namespace quillon
