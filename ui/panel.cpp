/*
 * Paints the panel's bevelled face and outline once into a cached pixmap and copies that pixmap on
 * each repaint. The cache is rebuilt only when the size or the device pixel ratio changes. The
 * parent paints the shadow separately through paintShadow, using the same bevel.
 */
#include "panel.h"

#include "theme.h"

#include <QPainter>

namespace quillon {

Panel::Panel(qreal depth, QWidget* parent) : QWidget(parent), depth_(depth) {
    setContentsMargins(kPadding, kPadding, kPadding, kPadding);
}

Bevel Panel::bevel() const { return Bevel{Theme::card, kRadius, false, std::nullopt, depth_}; }

void Panel::paintShadow(QPainter& painter) const {
    // A hidden panel casts no shadow. geometry() is already in the parent's coordinates.
    if (isVisible()) bevel().paintShadow(painter, QRectF(geometry()));
}

void Panel::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // Also rebuilds when the window moves to a screen with another pixel ratio.
    if (face_.size() != size() * dpr || face_.devicePixelRatio() != dpr) {
        face_ = QPixmap(size() * dpr);
        face_.setDevicePixelRatio(dpr);
        face_.fill(Qt::transparent);
        QPainter face(&face_);
        bevel().paintFace(face, rect());
        strokeInside(face, rect(), kRadius, kOutline, Theme::outline);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, face_);
}

}  // namespace quillon
