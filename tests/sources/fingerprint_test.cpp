// The change detector over captured BGRA pictures.
#include "sources/fingerprint.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon {
namespace {

struct Picture {
    Picture(int w, int h, size_t padding = 0)
        : width(w), height(h), bytesPerRow(size_t(w) * 4 + padding), bytes(bytesPerRow * h, 0x40) {}
    BgraImage image() const { return {bytes.data(), bytesPerRow, width, height}; }
    uint8_t* pixel(int x, int y) { return bytes.data() + size_t(y) * bytesPerRow + size_t(x) * 4; }

    int width, height;
    size_t bytesPerRow;
    std::vector<uint8_t> bytes;
};

// The pixel of sample row i, column j (j odd), as the grid places it.
std::pair<int, int> sample(const Picture& p, int i, int j) {
    return {int(int64_t(p.width) * j / 192), int(int64_t(p.height) * (2 * i + 1) / 108)};
}

TEST(Fingerprint, ChangeOfAnyColourAtASampleRightOfTheFirstQuarterIsSeen) {
    Picture picture(1920, 1080, 64);
    const uint64_t before = Fingerprint::of(picture.image());
    // The rightmost sample column, last row: reading the column as a byte offset never got here.
    const auto [x, y] = sample(picture, 53, 191);
    for (int channel = 0; channel < 3; ++channel) {
        Picture changed = picture;
        changed.pixel(x, y)[channel] ^= 0x01;
        EXPECT_NE(Fingerprint::of(changed.image()), before) << "channel " << channel;
    }
}

TEST(Fingerprint, PaddingAndUnsampledPixelsDoNotCount) {
    Picture picture(1920, 1080, 64);
    const uint64_t before = Fingerprint::of(picture.image());
    Picture changed = picture;
    const auto [x, y] = sample(picture, 10, 21);
    changed.pixel(x, y)[3] = 0x99;      // the padding byte of a sampled pixel
    changed.pixel(x + 1, y)[1] = 0x99;  // the pixel beside it
    changed.bytes[changed.bytesPerRow * 5 - 1] = 0x99;  // row padding
    EXPECT_EQ(Fingerprint::of(changed.image()), before);
}

TEST(Fingerprint, EqualPicturesAgreeAndEmptyOnesAreZero) {
    EXPECT_EQ(Fingerprint::of(Picture(641, 357).image()), Fingerprint::of(Picture(641, 357, 12).image()));
    EXPECT_NE(Fingerprint::of(Picture(64, 36).image()), 0u);
    EXPECT_EQ(Fingerprint::of(BgraImage{}), 0u);
    // Smaller than the grid: samples repeat, nothing is read outside the picture.
    EXPECT_NE(Fingerprint::of(Picture(1, 1).image()), 0u);
}

}  // namespace
}  // namespace quillon
