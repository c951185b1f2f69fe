#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/pixel_buffer.h"

namespace quillon {

// A picture in memory as an X11 capture hands it over: four bytes a pixel, B, G, R, then alpha
// or padding (libyuv calls this order "ARGB").
struct BgraImage {
    const uint8_t* data = nullptr;
    size_t bytesPerRow = 0;
    int width = 0;
    int height = 0;
};

// A picture as a desktop's stream hands it over: four bytes a pixel in B, G, R order or in R, G, B
// order (then alpha or padding), or NV12 (a luma plane, then interleaved CbCr at half size).
struct CapturedImage {
    enum class Layout { bgra, rgba, nv12 };
    Layout layout = Layout::bgra;
    const uint8_t* planes[2] = {};
    size_t bytesPerRow[2] = {};
    int width = 0;
    int height = 0;
};

// Where a picture lands inside a converted one; the rest is black.
struct PictureRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const PictureRect&) const = default;
};

// Copies captured pictures into buffers of a source's own pool, so that the capture's buffers go
// back to the platform at once. One per source, used only on its delivery queue. The pool is
// kept while size and format stay the same, so steady capture allocates nothing.
class PixelBufferCopier {
  public:
    enum class Fit {
        stretch,     // the picture fills the target size
        keepAspect,  // the picture is scaled to fit, centred, with black bars
    };

    // X11 pixels are sRGB: BT.709 primaries and transfer. libyuv's RGB to YUV rows use the
    // BT.601 matrix in video range, so the matrix says BT.601 (H.273 code point 6).
    static constexpr ColorAttachments kConvertedColor{1, 1, 6, false};

    // Same size, format, content and attachments; nothing when no buffer can be had.
    PixelBufferRef copy(const PixelBuffer& picture);

    // An NV12 picture of `width` x `height` made from `image`, scaled as `fit` says, with
    // kConvertedColor attached; nothing when the image is empty or no buffer can be had.
    PixelBufferRef convert(const BgraImage& image, int width, int height, Fit fit = Fit::stretch);
    // The same for the layouts of CapturedImage. NV12 pictures carry kNv12Color.
    PixelBufferRef convert(const CapturedImage& image, int width, int height,
                           Fit fit = Fit::stretch);

    // What compositors mean by NV12 when they say nothing more: BT.709 in video range.
    static constexpr ColorAttachments kNv12Color{1, 1, 1, false};

    // Where convert() places an image of `imageWidth` x `imageHeight` in a `width` x `height`
    // picture. Position and size are even unless a side fills the picture, so that the chroma
    // samples of the picture and of the bars do not mix.
    static PictureRect placement(int imageWidth, int imageHeight, int width, int height, Fit fit);

  private:
    // The pool for pictures of this kind, made anew when the kind changed; null when none can be
    // made. The kind is remembered either way.
    PixelBufferPool* poolFor(int64_t width, int64_t height, PixelFormat format);

    std::shared_ptr<PixelBufferPool> pool_;
    int64_t width_ = 0;
    int64_t height_ = 0;
    uint32_t format_ = 0;
    std::vector<uint8_t> scaled_;  // the scaled BGRA image before conversion; grows, never shrinks
};

}  // namespace quillon
