/*
 * Draws the deterministic test picture into the luma plane and the interleaved chroma plane,
 * stamps a frame number as binary squares in the top-left corner, and reads that number back from
 * decoded luma. Bar position and width depend only on width and frame, so a test can compute them
 * again.
 */
#include "synthetic_pattern.h"

#include <algorithm>

namespace quillon {

int syntheticBarWidth(int width) { return std::max(2, width / 16); }

int syntheticBarX(int width, int64_t frame) {
    const int64_t step = std::max(2, width / 64);
    // Width 320 gives a step of 5, so frame 70 starts the bar at 350 % 320 = 30.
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
            // Adding width first keeps the operand non-negative, so a bar running past the right
            // edge wraps to column 0.
            const bool inBar = (x - barX + width) % width < barWidth;
            // Away from the bar, luma stays between 16 and 214, below the bar's 235.
            row[x] = inBar ? 235 : uint8_t(16 + x * 160 / width + y * 40 / height);
        }
    }
    const Plane& chroma = picture.plane(1);
    for (int y = 0; y < chroma.height; ++y) {
        uint8_t* row = chroma.data + size_t(y) * chroma.bytesPerRow;
        for (int x = 0; x < chroma.width; ++x) {
            // Plane 1 is NV12's interleaved chroma, so each chroma sample takes two bytes, Cb then
            // Cr.
            row[2 * x] = uint8_t(96 + y * 64 / chroma.height);     // Cb
            row[2 * x + 1] = uint8_t(96 + x * 64 / chroma.width);  // Cr
        }
    }
}

void stampSyntheticFrame(const PixelBuffer& picture, int64_t frame) {
    const Plane& luma = picture.plane(0);
    for (int y = 0; y < kStampSize; ++y) {
        uint8_t* row = luma.data + size_t(y) * luma.bytesPerRow;
        for (int bit = 0; bit < kStampBits; ++bit) {
            const uint8_t value = (frame >> bit) & 1 ? 235 : 16;
            std::fill_n(row + bit * kStampSize, kStampSize, value);
        }
    }
}

int64_t readSyntheticStamp(const uint8_t* luma, int width) {
    int64_t frame = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        // The middle of the square, away from the blur at its edges.
        int sum = 0;
        for (int y = kStampSize / 4; y < kStampSize * 3 / 4; ++y) {
            for (int x = kStampSize / 4; x < kStampSize * 3 / 4; ++x)
                sum += luma[size_t(y) * size_t(width) + size_t(bit * kStampSize + x)];
        }
        // With kStampSize 16 this averages 64 central samples; above 125 counts as a 1 bit.
        const int mean = sum / (kStampSize * kStampSize / 4);
        if (mean > (16 + 235) / 2) frame |= int64_t(1) << bit;
    }
    return frame;
}

}  // namespace quillon
