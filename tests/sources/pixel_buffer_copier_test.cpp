/*
 * Tests PixelBufferCopier, which copies captured buffers into buffers from its own pool and
 * converts BGRA, RGBA or NV12 captures into NV12 pictures of a requested size. copy() keeps
 * format, size, attachments and pixel bytes while laying rows out at its pool's stride. It
 * replaces the pool when size or format changes and reuses buffers while they stay the same.
 * convert() scales the image either onto the whole picture or into the rectangle from placement(),
 * with black bars, and tags the result with colour attachments. The helpers write and check a byte
 * pattern that depends on plane, row and column, give expected video-range YCbCr values, and read
 * one pixel's samples.
 */
#include "sources/pixel_buffer_copier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quillon {

// Names the parameterised cases by their format.
void PrintTo(PixelFormat format, std::ostream* os) {
    *os << (format == PixelFormat::nv12 ? "NV12" : format == PixelFormat::uyvy ? "UYVY" : "BGRA");
}

namespace {

// The pattern changes with plane (101), row (7) and byte (3), wrapping at 256. A copy that swaps
// planes or shifts rows therefore shows mismatches.
uint8_t sampleAt(int plane, int row, int byte) { return uint8_t(plane * 101 + row * 7 + byte * 3); }

void fillPattern(const PixelBuffer& picture) {
    for (int i = 0; i < picture.planeCount(); ++i) {
        const Plane& plane = picture.plane(i);
        for (int row = 0; row < plane.height; ++row) {
            for (int byte = 0; byte < plane.rowBytes; ++byte) {
                // Only rowBytes of each row are written; the padding up to bytesPerRow is left as
                // it was, so pictures with different strides can hold the same content.
                plane.data[size_t(row) * plane.bytesPerRow + byte] = sampleAt(i, row, byte);
            }
        }
    }
}

// Counts picture bytes that differ from the pattern.
int patternMismatches(const PixelBuffer& picture) {
    int mismatches = 0;
    for (int i = 0; i < picture.planeCount(); ++i) {
        const Plane& plane = picture.plane(i);
        for (int row = 0; row < plane.height; ++row) {
            for (int byte = 0; byte < plane.rowBytes; ++byte) {
                // Only the bytes inside rowBytes are compared, so row padding never counts as a
                // mismatch.
                mismatches +=
                    plane.data[size_t(row) * plane.bytesPerRow + byte] != sampleAt(i, row, byte);
            }
        }
    }
    return mismatches;
}

class CopierFormats : public testing::TestWithParam<PixelFormat> {};


TEST_P(CopierFormats, CopyWithOtherStridesKeepsContentAndAttachments) {
    // Rows 256 bytes apart in the capture, 64 in the copier's pool.
    auto capturePool = PixelBufferPool::make(129, 37, GetParam(), 256);
    PixelBufferRef picture = capturePool->draw();
    fillPattern(*picture);
    // Attachments are set to non-default values, so the copy has to carry them over rather than
    // start from defaults.
    picture->attachments = {9, 16, 9, true};

    PixelBufferCopier copier;
    PixelBufferRef copy = copier.copy(*picture);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), picture.get());
    // The strides differ, so copying each plane as one block would put rows in the wrong place;
    // the zero mismatches below require a copy row by row.
    EXPECT_NE(copy->plane(0).bytesPerRow, picture->plane(0).bytesPerRow);
    EXPECT_EQ(copy->width(), 129);
    EXPECT_EQ(copy->height(), 37);
    EXPECT_EQ(copy->format(), GetParam());
    EXPECT_EQ(copy->attachments, picture->attachments);
    EXPECT_EQ(patternMismatches(*copy), 0);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, CopierFormats,
                         testing::Values(PixelFormat::nv12, PixelFormat::uyvy, PixelFormat::bgra));

TEST(PixelBufferCopier, NewSizeOrFormatReplacesThePoolBeforeTheCopy) {
    PixelBufferCopier copier;
    auto first = PixelBufferPool::make(64, 48, PixelFormat::nv12)->draw();
    fillPattern(*first);
    PixelBufferRef firstCopy = copier.copy(*first);

    auto smaller = PixelBufferPool::make(32, 16, PixelFormat::nv12)->draw();
    fillPattern(*smaller);
    // The copier's pool was made for 64 by 48. The copy has to come from a pool of the new size,
    // not from a buffer of the old one.
    PixelBufferRef smallerCopy = copier.copy(*smaller);
    ASSERT_TRUE(smallerCopy);
    EXPECT_EQ(smallerCopy->width(), 32);
    EXPECT_EQ(smallerCopy->height(), 16);
    EXPECT_EQ(patternMismatches(*smallerCopy), 0);

    auto packed = PixelBufferPool::make(32, 16, PixelFormat::bgra)->draw();
    fillPattern(*packed);
    PixelBufferRef packedCopy = copier.copy(*packed);
    ASSERT_TRUE(packedCopy);
    EXPECT_EQ(packedCopy->format(), PixelFormat::bgra);
    // BGRA has a single plane, so the pool has to change with the format as well as the size.
    EXPECT_EQ(packedCopy->planeCount(), 1);
    EXPECT_EQ(patternMismatches(*packedCopy), 0);

    // Copies from a replaced pool stay intact.
    EXPECT_EQ(firstCopy->width(), 64);
    // The first copy keeps its 64 by 48 buffer and pattern after the pool that made it has been
    // replaced.
    EXPECT_EQ(patternMismatches(*firstCopy), 0);
}

TEST(PixelBufferCopier, SteadyCopiesReuseTheSameBuffers) {
    PixelBufferCopier copier;
    auto picture = PixelBufferPool::make(64, 48, PixelFormat::nv12)->draw();
    // Each copy's reference is dropped at the end of its statement. The next copy of the same size
    // and format must then get the same first-plane memory back.
    const uint8_t* data = copier.copy(*picture)->plane(0).data;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(copier.copy(*picture)->plane(0).data, data);
}

// One BGRA image of a solid colour, rows padded beyond the pixels as X11 may hand them over.
struct SolidImage {
    // Twelve bytes of 0xEE pad each row, and alpha is 255, so padding or alpha leaking into the
    // result would show.
    SolidImage(int width, int height, uint8_t r, uint8_t g, uint8_t b)
        : bytesPerRow(size_t(width) * 4 + 12), pixels(bytesPerRow * height, 0xEE) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* pixel = &pixels[y * bytesPerRow + x * 4];
                pixel[0] = b;
                pixel[1] = g;
                pixel[2] = r;
                pixel[3] = 255;
            }
        }
        image = {pixels.data(), bytesPerRow, width, height};
    }
    size_t bytesPerRow;
    std::vector<uint8_t> pixels;
    BgraImage image;
};

struct ColourCase {
    std::string name;
    uint8_t r, g, b;
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

// Video-range BT.601 (the matrix the converted pictures carry).
double lumaOf(const ColourCase& c) {
    // Video-range luma: black maps to 16 and white to 16 + 219 = 235.
    return 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255;
}
double cbOf(const ColourCase& c) {
    // The Cb coefficients sum to zero (-37.797 - 74.203 + 112), so black, white and grey all give
    // 128; the same holds for Cr.
    return 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255;
}
double crOf(const ColourCase& c) { return 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255; }

class ConvertColours : public testing::TestWithParam<ColourCase> {};

// Top half red's luma, bottom half white's.
uint8_t lumaRow(int y, int height) { return y < height / 2 ? 82 : 235; }

TEST_P(ConvertColours, SolidColourGivesItsYCbCr) {
    const ColourCase& colour = GetParam();
    SolidImage solid(18, 10, colour.r, colour.g, colour.b);
    PixelBufferCopier copier;
    // Same size as the image and no fit given, so every output pixel should carry the solid
    // colour.
    PixelBufferRef picture = copier.convert(solid.image, 18, 10);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->format(), PixelFormat::nv12);
    EXPECT_EQ(picture->attachments, PixelBufferCopier::kConvertedColor);
    const Plane& luma = picture->plane(0);
    for (int y = 0; y < luma.height; ++y) {
        for (int x = 0; x < luma.width; ++x) {
            // A tolerance of 2 allows for rounding in the conversion.
            ASSERT_NEAR(luma.data[y * luma.bytesPerRow + x], lumaOf(colour), 2) << x << "," << y;
        }
    }
    const Plane& chroma = picture->plane(1);
    for (int y = 0; y < chroma.height; ++y) {
        for (int x = 0; x < chroma.width; ++x) {
            // The chroma plane holds interleaved Cb, Cr pairs, one pair per 2 by 2 block, so
            // chroma.width counts pairs and pair x sits at bytes 2x and 2x+1.
            ASSERT_NEAR(chroma.data[y * chroma.bytesPerRow + 2 * x], cbOf(colour), 2);
            ASSERT_NEAR(chroma.data[y * chroma.bytesPerRow + 2 * x + 1], crOf(colour), 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Colours, ConvertColours,
    testing::Values(ColourCase{"Black", 0, 0, 0}, ColourCase{"White", 255, 255, 255},
                    ColourCase{"Red", 255, 0, 0}, ColourCase{"Green", 0, 255, 0},
                    ColourCase{"Blue", 0, 0, 255}, ColourCase{"Grey", 128, 128, 128},
                    ColourCase{"Orange", 250, 140, 20}),
    [](const auto& info) { return info.param.name; });

// A desktop stream's picture in R, G, B order, shrunk on the way: the same colour as from B, G, R.
TEST_P(ConvertColours, RgbOrderGivesTheSameYCbCr) {
    const ColourCase& colour = GetParam();
    // SolidImage writes its blue argument first, so passing b, g, r swapped leaves the bytes in R,
    // G, B order.
    SolidImage solid(36, 20, colour.b, colour.g, colour.r);  // stored R, G, B, A
    const CapturedImage image{CapturedImage::Layout::rgba, {solid.pixels.data()}, {solid.bytesPerRow}, 36, 20};
    PixelBufferCopier copier;
    // 36 by 20 is halved to 18 by 10, so the RGBA path is checked while scaling.
    PixelBufferRef picture = copier.convert(image, 18, 10);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->attachments, PixelBufferCopier::kConvertedColor);
    const Plane& luma = picture->plane(0);
    const Plane& chroma = picture->plane(1);
    // Luma at the centre (9, 5); chroma row 2, pair 2 at bytes 4 and 5.
    EXPECT_NEAR(luma.data[5 * luma.bytesPerRow + 9], lumaOf(colour), 2);
    EXPECT_NEAR(chroma.data[2 * chroma.bytesPerRow + 4], cbOf(colour), 2);
    EXPECT_NEAR(chroma.data[2 * chroma.bytesPerRow + 5], crOf(colour), 2);
}

// NV12 from the desktop is scaled as it is, planes apart (the chroma after the luma rows, with
// padding), and says BT.709.
TEST(PixelBufferCopier, Nv12IsScaledPlaneByPlane) {
    const int width = 40, height = 20, stride = 48;
    // 48 * 20 = 960 luma bytes, then 480 bytes of chroma for 10 rows, 1440 in all.
    std::vector<uint8_t> frame(size_t(stride) * height * 3 / 2);
    // The whole stride is set, padding columns 40 to 47 included.
    for (int y = 0; y < height; ++y) std::memset(&frame[size_t(y) * stride], lumaRow(y, height), stride);
    uint8_t* chroma = frame.data() + size_t(stride) * height;
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < stride / 2; ++x) {
            // Every chroma pair, padding included, holds Cb 90 and Cr 240.
            chroma[size_t(y) * stride + 2 * x] = 90;
            chroma[size_t(y) * stride + 2 * x + 1] = 240;
        }
    }
    const CapturedImage image{CapturedImage::Layout::nv12, {frame.data(), chroma},
                              {size_t(stride), size_t(stride)}, width, height};
    PixelBufferCopier copier;
    // 40 by 20 is halved. Output luma row 1 reads from source rows in the top half (82) and row 8
    // from the bottom half (235).
    PixelBufferRef picture = copier.convert(image, 20, 10);
    ASSERT_TRUE(picture);
    // NV12 input carries kNv12Color, not the attachments of pictures converted from RGB.
    EXPECT_EQ(picture->attachments, PixelBufferCopier::kNv12Color);
    const Plane& luma = picture->plane(0);
    EXPECT_NEAR(luma.data[1 * luma.bytesPerRow + 10], 82, 2);
    EXPECT_NEAR(luma.data[8 * luma.bytesPerRow + 10], 235, 2);
    const Plane& scaledChroma = picture->plane(1);
    EXPECT_NEAR(scaledChroma.data[2 * scaledChroma.bytesPerRow + 4], 90, 2);
    EXPECT_NEAR(scaledChroma.data[2 * scaledChroma.bytesPerRow + 5], 240, 2);

    // A chroma plane that is not there is no picture.
    const CapturedImage noChroma{CapturedImage::Layout::nv12, {frame.data(), nullptr},
                                 {size_t(stride), 0}, width, height};
    // A null chroma pointer makes convert return an empty reference.
    EXPECT_FALSE(copier.convert(noChroma, 20, 10));
}

struct PlacementCase {
    std::string name;
    int imageWidth, imageHeight, width, height;
    PixelBufferCopier::Fit fit;
    PictureRect expected;
};
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, CentresTheImageOnEvenEdges) {
    const PlacementCase& c = GetParam();
    // placement returns the image's rectangle as x, y, width, height inside the picture.
    EXPECT_EQ(PixelBufferCopier::placement(c.imageWidth, c.imageHeight, c.width, c.height, c.fit),
              c.expected);
}

using Fit = PixelBufferCopier::Fit;
// Square into 1920 by 1080: height limits, 1080 wide, x = (1920 - 1080) / 2 = 420. 3840 by 1600:
// width limits, height 800, y = 140. 1281 by 721 into 640 by 360: the fitted width of about 639
// rounds down to even 638, and the offset of 1 becomes 0. 160 by 90 grows to 640 by 360 at y = 60.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Placement,
    testing::Values(
        PlacementCase{
            "SameAspectFills", 3840, 2160, 1920, 1080, Fit::keepAspect, {0, 0, 1920, 1080}},
        PlacementCase{
            "SquareGetsSideBars", 1000, 1000, 1920, 1080, Fit::keepAspect, {420, 0, 1080, 1080}},
        PlacementCase{"WideGetsTopAndBottomBars",
                      3840,
                      1600,
                      1920,
                      1080,
                      Fit::keepAspect,
                      {0, 140, 1920, 800}},
        PlacementCase{
            "OddFitRoundsDownToEven", 1281, 721, 640, 360, Fit::keepAspect, {0, 0, 638, 360}},
        PlacementCase{
            "SmallImageIsEnlarged", 160, 90, 640, 480, Fit::keepAspect, {0, 60, 640, 360}},
        PlacementCase{"StretchFills", 1000, 1000, 1920, 1080, Fit::stretch, {0, 0, 1920, 1080}}),
    [](const auto& info) { return info.param.name; });

// Luma and chroma of one pixel of an NV12 picture.
struct Sample {
    int y, cb, cr;
};
Sample sampleOf(const PixelBuffer& picture, int x, int y) {
    const Plane& luma = picture.plane(0);
    const Plane& chroma = picture.plane(1);
    // Chroma is half size both ways: pixel (31, 10) reads chroma row 5, bytes 30 and 31.
    const uint8_t* pair = chroma.data + size_t(y / 2) * chroma.bytesPerRow + (x / 2) * 2;
    return {luma.data[size_t(y) * luma.bytesPerRow + x], pair[0], pair[1]};
}

TEST(PixelBufferCopier, KeepAspectPutsBlackBarsBesideTheImage) {
    // A 100 by 100 image into 64 by 36 becomes 36 by 36 at x = (64 - 36) / 2 = 14, so columns 14
    // to 49 hold the image.
    SolidImage white(100, 100, 255, 255, 255);
    PixelBufferCopier copier;
    {
        // Pool buffers come back with old pixels, so bars are painted every time.
        PixelBufferRef used = copier.convert(white.image, 64, 36, Fit::keepAspect);
        ASSERT_TRUE(used);
        for (int i = 0; i < 2; ++i) {
            const Plane& plane = used->plane(i);
            // Both planes are filled with 200, and the buffer is let go when this scope ends. If
            // the next convert gets this buffer back and skips painting the bars, those 200s would
            // show.
            std::memset(plane.data, 200, plane.bytesPerRow * plane.height);
        }
    }
    PixelBufferRef picture = copier.convert(white.image, 64, 36, Fit::keepAspect);
    ASSERT_TRUE(picture);
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 64; ++x) {
            const Sample s = sampleOf(*picture, x, y);
            if (x < 14 || x >= 50) {
                // The bars are video-range black: Y 16, with both Cb and Cr at 128.
                ASSERT_EQ(s.y, 16) << x << "," << y;
                ASSERT_EQ(s.cb, 128) << x << "," << y;
                ASSERT_EQ(s.cr, 128) << x << "," << y;
            } else {
                // White inside the image gives Y 235 and neutral Cb.
                ASSERT_NEAR(s.y, 235, 2) << x << "," << y;
                ASSERT_NEAR(s.cb, 128, 2) << x << "," << y;
            }
        }
    }
}

TEST(PixelBufferCopier, KeepAspectLetterboxesAWideImage) {
    SolidImage red(200, 50, 255, 0, 0);
    PixelBufferCopier copier;
    // A 200 by 50 image into 64 by 64 becomes 64 by 16 at y = 24, so rows 24 to 39 hold the image;
    // column 31 is in the middle.
    PixelBufferRef picture = copier.convert(red.image, 64, 64, Fit::keepAspect);
    ASSERT_TRUE(picture);
    const ColourCase colour{"Red", 255, 0, 0};
    for (int y = 0; y < 64; ++y) {
        const Sample s = sampleOf(*picture, 31, y);
        if (y < 24 || y >= 40) {
            ASSERT_EQ(s.y, 16) << y;
            // Cr tells red (about 240) apart from the neutral bars.
            ASSERT_EQ(s.cr, 128) << y;
        } else {
            ASSERT_NEAR(s.y, lumaOf(colour), 2) << y;
            ASSERT_NEAR(s.cr, crOf(colour), 2) << y;
        }
    }
}

TEST(PixelBufferCopier, StretchScalesTheImageOntoTheWholePicture) {
    // Left half white, right half black, scaled up four times.
    SolidImage image(8, 4, 255, 255, 255);
    // Bytes 16 to 31 of each row are pixels 4 to 7, zeroed to make the right half black.
    for (int y = 0; y < 4; ++y) std::memset(&image.pixels[y * image.bytesPerRow + 16], 0, 16);
    PixelBufferCopier copier;
    // No fit is given, and 8 by 4 to 32 by 16 is four times each way. Columns 2 and 29 lie well
    // away from the edge at 16, where scaling blends the halves.
    PixelBufferRef picture = copier.convert(image.image, 32, 16);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 32);
    EXPECT_EQ(picture->height(), 16);
    for (int y = 0; y < 16; ++y) {
        EXPECT_NEAR(sampleOf(*picture, 2, y).y, 235, 2);
        EXPECT_NEAR(sampleOf(*picture, 29, y).y, 16, 2);
    }
}

TEST(PixelBufferCopier, ConvertGivesNothingForAnEmptyImageOrSize) {
    SolidImage image(8, 4, 1, 2, 3);
    PixelBufferCopier copier;
    EXPECT_FALSE(copier.convert(BgraImage{}, 32, 16));
    // A stride of 8 bytes is less than the 32 that 8 BGRA pixels need.
    EXPECT_FALSE(copier.convert({image.pixels.data(), 8, 8, 4}, 32, 16));  // rows too short
    // A zero target width gives nothing, yet the good size in the next call still yields a
    // picture.
    EXPECT_FALSE(copier.convert(image.image, 0, 16));
    // The failed size is remembered, and the next good one makes a pool again.
    EXPECT_TRUE(copier.convert(image.image, 8, 4));
}

}  // namespace
}  // namespace quillon
