#pragma once

#include <cstdint>

#include "sources/pixel_buffer_copier.h"

namespace quillon {

// A cheap change detector for captured pictures: an FNV-1a hash over a grid of 54 rows by 96
// columns of pixel centres spread over the whole picture, whatever its size. Equal pictures
// give equal values; a change that touches no sampled pixel goes unnoticed.
struct Fingerprint {
    static constexpr int kRows = 54;
    static constexpr int kColumns = 96;
    static constexpr uint64_t kSeed = 0x14650FB0739D0383;
    static constexpr uint64_t kPrime = 0x100000001B3;

    // Hashes the blue, green and red bytes of each sampled pixel, taken together as one value;
    // the fourth byte is padding on X11 and is left out. 0 for an image without pixels.
    static uint64_t of(const BgraImage& image);
};

}  // namespace quillon
