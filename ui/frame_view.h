#pragma once

#include "encode/preview_view.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class QPainter;

namespace quillon {

// The preview's pictures, converted on the preview queue with libyuv straight to the size they
// are drawn at, into two buffers taken in turn: the window paints the newer one while the next
// picture fills the other. Shared by the model's preview feed and the window's preview area.
class FrameView : public QObject, public PreviewView {
    Q_OBJECT

public:
    FrameView();

    // Preview queue.
    void show(const PixelBufferRef& picture) override;
    // Main thread.
    void clear() override;

    // Main thread: the preview area's size in device pixels; pictures are scaled to fit it.
    void setTargetSize(QSize devicePixels);
    // Main thread: the newest picture fitted into `area` on black, or black alone.
    void paint(QPainter& painter, const QRectF& area);
    // Pictures converted so far.
    int64_t converted() const { return converted_.load(); }

signals:
    // Emitted on the preview queue when a picture is ready to be drawn.
    void pictureReady();

private:
    bool convert(const PixelBuffer& picture, QImage& into, QSize size);

    std::mutex lock_;  // guards latest_, target_ and the swap of images_
    QImage images_[2];
    int latest_ = -1;  // index of the picture to draw, -1 for none
    QSize target_;
    std::vector<uint8_t> scaled_;  // preview queue only: the picture scaled, still NV12
    std::atomic<int64_t> converted_{0};
};

}  // namespace quillon
