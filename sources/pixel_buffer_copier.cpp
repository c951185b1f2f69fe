#include "pixel_buffer_copier.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>

namespace quillon {

namespace {
constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kBlackChroma = 128;

// Fills `rows` rows from `firstRow`, bytes [fromByte, toByte) of each.
void fill(const Plane& plane, int firstRow, int rows, int fromByte, int toByte, uint8_t value) {
    if (rows <= 0 || toByte <= fromByte) return;
    for (int row = firstRow; row < firstRow + rows; ++row) {
        std::memset(plane.data + size_t(row) * plane.bytesPerRow + fromByte, value,
                    size_t(toByte - fromByte));
    }
}

// Paints everything of an NV12 picture outside `content` black.
void paintBars(const PixelBuffer& picture, const PictureRect& content) {
    const Plane& luma = picture.plane(0);
    const Plane& chroma = picture.plane(1);
    const int bottom = content.y + content.height;
    const int right = content.x + content.width;
    fill(luma, 0, content.y, 0, luma.rowBytes, kBlackLuma);
    fill(luma, bottom, luma.height - bottom, 0, luma.rowBytes, kBlackLuma);
    fill(luma, content.y, content.height, 0, content.x, kBlackLuma);
    fill(luma, content.y, content.height, right, luma.rowBytes, kBlackLuma);

    // Content edges are even except where they meet the picture's edge.
    const int chromaTop = content.y / 2;
    const int chromaBottom = (bottom + 1) / 2;
    const int chromaRight = (right + 1) / 2 * 2;
    fill(chroma, 0, chromaTop, 0, chroma.rowBytes, kBlackChroma);
    fill(chroma, chromaBottom, chroma.height - chromaBottom, 0, chroma.rowBytes, kBlackChroma);
    fill(chroma, chromaTop, chromaBottom - chromaTop, 0, content.x, kBlackChroma);
    fill(chroma, chromaTop, chromaBottom - chromaTop, chromaRight, chroma.rowBytes, kBlackChroma);
}

// Whether the image names pixels for every row it claims.
bool isComplete(const CapturedImage& image) {
    if (!image.planes[0] || image.width <= 0 || image.height <= 0) return false;
    if (image.layout != CapturedImage::Layout::nv12) {
        return image.bytesPerRow[0] >= size_t(image.width) * 4;
    }
    return image.planes[1] && image.bytesPerRow[0] >= size_t(image.width) &&
           image.bytesPerRow[1] >= size_t(image.width + 1) / 2 * 2;
}

// An inner side rounded down to even, at least 2, never beyond the outer side.
int evenSide(int side, int outer) {
    if (side >= outer) return outer;
    return std::min(outer, std::max(2, side & ~1));
}
}  // namespace

PixelBufferPool* PixelBufferCopier::poolFor(int64_t width, int64_t height, PixelFormat format) {
    if (!pool_ || width != width_ || height != height_ || uint32_t(format) != format_) {
        width_ = width;
        height_ = height;
        format_ = uint32_t(format);
        pool_ = PixelBufferPool::make(int(width), int(height), format);
    }
    return pool_.get();
}

PixelBufferRef PixelBufferCopier::copy(const PixelBuffer& picture) {
    PixelBufferPool* pool = poolFor(picture.width(), picture.height(), picture.format());
    if (!pool) return {};
    PixelBufferRef copy = pool->draw();
    if (!copy) return {};
    // A packed format is one plane with the picture's height, so one loop serves both kinds.
    for (int i = 0; i < picture.planeCount(); ++i) {
        const Plane& from = picture.plane(i);
        const Plane& to = copy->plane(i);
        if (!from.data || !to.data) continue;
        const size_t rowBytes = std::min(from.bytesPerRow, to.bytesPerRow);
        const int rows = std::min(from.height, to.height);
        for (int row = 0; row < rows; ++row) {
            std::memcpy(to.data + size_t(row) * to.bytesPerRow,
                        from.data + size_t(row) * from.bytesPerRow, rowBytes);
        }
    }
    copy->attachments = picture.attachments;
    return copy;
}

PictureRect PixelBufferCopier::placement(int imageWidth, int imageHeight, int width, int height,
                                         Fit fit) {
    if (fit == Fit::stretch || imageWidth <= 0 || imageHeight <= 0) return {0, 0, width, height};
    // Compare the aspect ratios in integers so that an equal ratio fills the picture exactly.
    int64_t fittedWidth = width;
    int64_t fittedHeight = height;
    if (int64_t(imageWidth) * height > int64_t(imageHeight) * width) {
        fittedHeight = int64_t(imageHeight) * width / imageWidth;
    } else {
        fittedWidth = int64_t(imageWidth) * height / imageHeight;
    }
    PictureRect rect;
    rect.width = evenSide(int(fittedWidth), width);
    rect.height = evenSide(int(fittedHeight), height);
    rect.x = (width - rect.width) / 2 & ~1;
    rect.y = (height - rect.height) / 2 & ~1;
    return rect;
}

PixelBufferRef PixelBufferCopier::convert(const BgraImage& image, int width, int height, Fit fit) {
    return convert(CapturedImage{CapturedImage::Layout::bgra, {image.data}, {image.bytesPerRow},
                                 image.width, image.height},
                   width, height, fit);
}

PixelBufferRef PixelBufferCopier::convert(const CapturedImage& image, int width, int height,
                                          Fit fit) {
    if (!isComplete(image)) return {};
    PixelBufferPool* pool = poolFor(width, height, PixelFormat::nv12);
    if (!pool) return {};
    PixelBufferRef picture = pool->draw();
    if (!picture) return {};

    const PictureRect content = placement(image.width, image.height, width, height, fit);
    paintBars(*picture, content);
    const Plane& luma = picture->plane(0);
    const Plane& chroma = picture->plane(1);
    // content.x is even, so it is also the byte offset of its chroma pair.
    uint8_t* lumaAt = luma.data + size_t(content.y) * luma.bytesPerRow + content.x;
    uint8_t* chromaAt = chroma.data + size_t(content.y / 2) * chroma.bytesPerRow + content.x;

    if (image.layout == CapturedImage::Layout::nv12) {
        libyuv::NV12Scale(image.planes[0], int(image.bytesPerRow[0]), image.planes[1],
                          int(image.bytesPerRow[1]), image.width, image.height, lumaAt,
                          int(luma.bytesPerRow), chromaAt, int(chroma.bytesPerRow), content.width,
                          content.height, libyuv::kFilterBox);
        picture->attachments = kNv12Color;
        return picture;
    }

    const uint8_t* pixels = image.planes[0];
    int bytesPerRow = int(image.bytesPerRow[0]);
    if (content.width != image.width || content.height != image.height) {
        // Scaled in four bytes a pixel first (the order of the bytes does not matter there):
        // fewer pixels to convert when shrinking, and a box filter for text.
        scaled_.resize(size_t(content.width) * content.height * 4);
        libyuv::ARGBScale(pixels, bytesPerRow, image.width, image.height, scaled_.data(),
                          content.width * 4, content.width, content.height, libyuv::kFilterBox);
        pixels = scaled_.data();
        bytesPerRow = content.width * 4;
    }
    // libyuv names formats by their order in a little-endian word: B, G, R, A in memory is its
    // "ARGB", R, G, B, A its "ABGR".
    const auto toNv12 =
        image.layout == CapturedImage::Layout::bgra ? libyuv::ARGBToNV12 : libyuv::ABGRToNV12;
    toNv12(pixels, bytesPerRow, lumaAt, int(luma.bytesPerRow), chromaAt, int(chroma.bytesPerRow),
           content.width, content.height);
    picture->attachments = kConvertedColor;
    return picture;
}

}  // namespace quillon
