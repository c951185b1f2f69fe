/*
 * Converts each preview picture with libyuv into a 32-bit RGB QImage, scaled down to the area the
 * window last reported, and paints the newest converted image fitted on black. show runs on the
 * preview queue and alternates between two images. It converts into the one not marked latest
 * without holding the lock, then marks it latest under the lock and signals. paint, on the main
 * thread, draws the latest image while holding the same lock, and clear unmarks it so only black
 * is drawn.
 */
#include "frame_view.h"

#include <QPainter>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>

namespace quillon {

namespace {

// ITU-T H.273 matrix code point of BT.709.
constexpr uint8_t kMatrixBT709 = 1;

// The largest size of the picture's shape that fits `bounds`, with even sides for 4:2:0.
QSize fitted(QSize picture, QSize bounds) {
    // With no target yet, such as before the first resize, the picture keeps its full size.
    if (bounds.isEmpty()) return picture;
    QSize size = picture.scaled(bounds, Qt::KeepAspectRatio);
    // Never scales up: a 1280×720 picture in a 1920×1080 target stays 1280×720.
    size = size.boundedTo(picture);
    // Rounds each side down to even, at least 2, so that an odd 1067 becomes 1066.
    return {std::max(2, size.width() & ~1), std::max(2, size.height() & ~1)};
}

QRectF fittedRect(QSizeF picture, const QRectF& area) {
    // Centres the image's shape in the area and leaves black bars where the two shapes differ.
    const QSizeF size = picture.scaled(area.size(), Qt::KeepAspectRatio);
    return {area.center() - QPointF(size.width() / 2, size.height() / 2), size};
}

}  // namespace

FrameView::FrameView() = default;

void FrameView::show(const PixelBufferRef& picture) {
    int next;
    QSize target;
    {
        std::lock_guard guard(lock_);
        // Picks the image that paint is not drawing: writes 1 when latest_ is 0, otherwise 0,
        // which includes -1 after clear.
        next = latest_ == 0 ? 1 : 0;
        // The target is copied under the lock because setTargetSize writes it from the main
        // thread.
        target = target_;
    }
    const QSize full(picture->width(), picture->height());
    // libyuv scales packed 4:2:2 only by way of another buffer; such pictures are drawn scaled.
    const QSize size = picture->format() == PixelFormat::uyvy ? full : fitted(full, target);
    // On a failed conversion latest_ is left alone, so the previously marked picture keeps being
    // drawn.
    if (!convert(*picture, images_[next], size)) return;
    {
        std::lock_guard guard(lock_);
        // Only the index change is locked, so paint never waits for a whole conversion.
        latest_ = next;
    }
    // Counts successful conversions only.
    converted_.fetch_add(1);
    emit pictureReady();
}

bool FrameView::convert(const PixelBuffer& picture, QImage& into, QSize size) {
    // Reallocates only when the size changes. A null image, for example from an empty size, fails
    // the conversion.
    if (into.size() != size) into = QImage(size, QImage::Format_RGB32);
    if (into.isNull()) return false;
    uint8_t* out = into.bits();
    const int outStride = int(into.bytesPerLine());
    const int w = size.width();
    const int h = size.height();
    const Plane& p0 = picture.plane(0);
    switch (picture.format()) {
        case PixelFormat::nv12: {
            const Plane& p1 = picture.plane(1);
            const uint8_t* y = p0.data;
            const uint8_t* uv = p1.data;
            int yStride = int(p0.bytesPerRow);
            int uvStride = int(p1.bytesPerRow);
            // NV12 is first scaled into scaled_, still as NV12: w×h luma bytes, then halfH rows of
            // halfW interleaved chroma pairs. At 1066×600 that is 639600 + 319800 = 959400 bytes.
            if (w != picture.width() || h != picture.height()) {
                const int halfW = (w + 1) / 2;
                const int halfH = (h + 1) / 2;
                scaled_.resize(size_t(w) * h + size_t(halfW) * 2 * halfH);
                uint8_t* sy = scaled_.data();
                uint8_t* suv = sy + size_t(w) * h;
                libyuv::NV12Scale(y, yStride, uv, uvStride, picture.width(), picture.height(), sy, w, suv,
                                  halfW * 2, w, h, libyuv::kFilterBilinear);
                y = sy;
                uv = suv;
                yStride = w;
                uvStride = halfW * 2;
            }
            // A BT.709 code point selects the 709 constants. Any other value, including an unset
            // one, falls back to BT.601.
            const libyuv::YuvConstants* matrix = picture.attachments.matrix == kMatrixBT709
                                                     ? &libyuv::kYuvH709Constants
                                                     : &libyuv::kYuvI601Constants;
            // libyuv returns 0 on success.
            return libyuv::NV12ToARGBMatrix(y, yStride, uv, uvStride, out, outStride, matrix, w, h) == 0;
        }
        case PixelFormat::bgra:
            // libyuv's ARGB is stored as B, G, R, A in memory, which is the byte order of
            // Format_RGB32 on little-endian machines, so BGRA is scaled straight into the image.
            return libyuv::ARGBScale(p0.data, int(p0.bytesPerRow), picture.width(), picture.height(), out,
                                     outStride, w, h, libyuv::kFilterBilinear) == 0;
        case PixelFormat::uyvy:
            // Here size equals the full picture, so this converts without scaling.
            return libyuv::UYVYToARGB(p0.data, int(p0.bytesPerRow), out, outStride, w, h) == 0;
    }
    // An unrecognised format counts as a failed conversion.
    return false;
}

void FrameView::clear() {
    std::lock_guard guard(lock_);
    // After a clear, the next picture goes into image 1, because show picks 1 whenever latest_ is
    // not 0.
    latest_ = -1;
}

void FrameView::setTargetSize(QSize devicePixels) {
    std::lock_guard guard(lock_);
    target_ = devicePixels;
}

void FrameView::paint(QPainter& painter, const QRectF& area) {
    // The black fill is painted before the lock is taken, so the area is black even when there is
    // no picture.
    painter.fillRect(area, Qt::black);
    std::lock_guard guard(lock_);
    if (latest_ < 0) return;
    const QImage& image = images_[latest_];
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Smooth scaling is used because the image rarely matches the area exactly, and UYVY pictures
    // arrive at full size.
    painter.drawImage(fittedRect(QSizeF(image.size()), area), image);
}

}  // namespace quillon
