#include "fingerprint.h"

namespace quillon {

uint64_t Fingerprint::of(const BgraImage& image) {
    if (!image.data || image.width <= 0 || image.height <= 0) return 0;
    uint64_t value = kSeed;
    for (int i = 0; i < kRows; ++i) {
        const int64_t y = int64_t(image.height) * (2 * i + 1) / (2 * kRows);
        const uint8_t* row = image.data + size_t(y) * image.bytesPerRow;
        for (int j = 1; j < 2 * kColumns; j += 2) {
            // A pixel column, not a byte offset: the samples cover the whole width of the row.
            const int64_t x = int64_t(image.width) * j / (2 * kColumns);
            const uint8_t* pixel = row + size_t(x) * 4;
            // The three colour bytes as one value: one multiply per sample keeps the chain of
            // dependent multiplies as short as for one byte.
            value ^= uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16;
            value *= kPrime;
        }
    }
    return value;
}

}  // namespace quillon
