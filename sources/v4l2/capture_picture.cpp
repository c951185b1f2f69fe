/*
 * Turns one V4L2 capture frame into an NV12 buffer from a pool that is remade only when the frame
 * size changes. YUYV and UYVY are converted by libyuv, NV12 is copied plane by plane after its
 * size is checked, and MJPEG goes to a decoder made on first use and kept. Any other fourcc, or
 * bytes too short for the declared size, gives nothing.
 */
#include "capture_picture.h"

#include <linux/videodev2.h>
#include <libyuv/planar_functions.h>

namespace quillon {

namespace {

// Whether `size` bytes hold `rows` rows of `rowBytes` that start `stride` apart.
bool holds(size_t size, size_t stride, size_t rowBytes, size_t rows) {
    // The last row needs only its own bytes, not a whole stride: for 480 rows of 1280 bytes at
    // stride 1280, 1280 × 479 + 1280 = 614400 bytes. Zero rows always fit.
    return rows == 0 || (stride >= rowBytes && size >= stride * (rows - 1) + rowBytes);
}

// Capture devices rarely say otherwise: BT.601 in video range.
constexpr ColorAttachments kCaptureColor{0, 0, 6, false};

}  // namespace

PixelBufferRef CapturePicture::convert(const CaptureFormat& format,
                                       std::span<const uint8_t> bytes) {
    // The pool always makes NV12, so only a change in width or height needs a new pool.
    if (!pool_ || pool_->width() != format.width || pool_->height() != format.height) {
        pool_ = PixelBufferPool::make(format.width, format.height, PixelFormat::nv12);
        if (!pool_) return {};
    }
    const size_t width = size_t(format.width);
    const size_t height = size_t(format.height);
    switch (format.fourcc) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY: {
            // bytesPerLine of zero means rows are packed tightly at two bytes a pixel.
            const size_t stride = format.bytesPerLine ? format.bytesPerLine : width * 2;
            if (!holds(bytes.size(), stride, width * 2, height)) return {};
            PixelBufferRef picture = pool_->draw();
            const Plane& y = picture->plane(0);
            const Plane& uv = picture->plane(1);
            const auto convert = format.fourcc == V4L2_PIX_FMT_YUYV ? libyuv::YUY2ToNV12
                                                                     : libyuv::UYVYToNV12;
            convert(bytes.data(), int(stride), y.data, int(y.bytesPerRow), uv.data,
                    int(uv.bytesPerRow), format.width, format.height);
            picture->attachments = kCaptureColor;
            return picture;
        }
        case V4L2_PIX_FMT_NV12: {
            const size_t stride = format.bytesPerLine ? format.bytesPerLine : width;
            // Odd sizes round up: width 641 gives 642 chroma bytes a row, height 481 gives 241
            // chroma rows.
            const size_t chromaRows = (height + 1) / 2;
            const size_t chromaBytes = (width + 1) / 2 * 2;
            if (!holds(bytes.size(), stride, width, height) ||
                !holds(bytes.size() - std::min(bytes.size(), stride * height), stride,
                       chromaBytes, chromaRows)) {
                return {};
            }
            PixelBufferRef picture = pool_->draw();
            const Plane& y = picture->plane(0);
            const Plane& uv = picture->plane(1);
            libyuv::CopyPlane(bytes.data(), int(stride), y.data, int(y.bytesPerRow),
                              format.width, format.height);
            libyuv::CopyPlane(bytes.data() + stride * height, int(stride), uv.data,
                              int(uv.bytesPerRow), int(chromaBytes), int(chromaRows));
            picture->attachments = kCaptureColor;
            return picture;
        }
        case V4L2_PIX_FMT_MJPEG: {
            // The decoder is kept across frames, so later MJPEG frames reuse it.
            if (!mjpeg_) mjpeg_ = std::make_unique<MjpegDecoder>();
            PixelBufferRef picture = pool_->draw();
            if (!mjpeg_->decode(bytes, *picture)) return {};
            return picture;
        }
        default:
            return {};
    }
}

}  // namespace quillon
