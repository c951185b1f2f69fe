/*
 * Draws the frame view's newest picture in the largest 16:9 rectangle that fits, centred, clipped
 * to rounded corners and outlined at half alpha. Each resize tells the view that rectangle's size
 * in device pixels so it converts pictures at that size. The view's pictureReady signal schedules
 * a repaint, which asks the view to paint into the same rectangle.
 */
#include "frame_preview.h"

#include "frame_view.h"
#include "theme.h"
#include "ui_texts.h"

#include <QPainter>
#include <QPainterPath>

namespace quillon {

FramePreview::FramePreview(std::shared_ptr<FrameView> view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)) {
    setAccessibleName(UITexts::kPreviewName);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(160, 90);
    // Queued: the signal comes from the preview queue; a repaint request is dropped with us.
    connect(view_.get(), &FrameView::pictureReady, this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

// Truncates toward zero: a width of 600 gives 600 / (16/9) = 337.5, so 337.
int FramePreview::heightForWidth(int width) const { return int(width / kAspect); }

QSize FramePreview::sizeHint() const { return {600, heightForWidth(600)}; }

QRectF FramePreview::frame() const {
    // An 800×300 widget gets a 533.3×300 frame, offset 133.3 from each side.
    const QSizeF size = QSizeF(kAspect, 1).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    return {QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

void FramePreview::resizeEvent(QResizeEvent*) {
    // Asks for physical pixels: a 533.3×300 frame at ratio 2 requests 1067×600.
    view_->setTargetSize((frame().size() * devicePixelRatioF()).toSize());
}

void FramePreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = frame();
    QPainterPath rounded;
    rounded.addRoundedRect(area, kRadius, kRadius);
    painter.save();
    // The outline is drawn after the clip is restored, so its stroke, which straddles the path, is
    // not cut in half.
    painter.setClipPath(rounded);
    view_->paint(painter, area);
    painter.restore();
    QColor outline = Theme::outline;
    outline.setAlphaF(0.5f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(rounded);
}

}  // namespace quillon
