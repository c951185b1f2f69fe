#include "panel.h"

#include "theme.h"

#include <QPainter>

namespace quillon {

Panel::Panel(qreal depth, QWidget* parent) : QWidget(parent), depth_(depth) {
    setContentsMargins(kPadding, kPadding, kPadding, kPadding);
}

Bevel Panel::bevel() const { return Bevel{Theme::card, kRadius, false, std::nullopt, depth_}; }

void Panel::paintShadow(QPainter& painter) const {
    if (isVisible()) bevel().paintShadow(painter, QRectF(geometry()));
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    bevel().paintFace(painter, rect());
    strokeInside(painter, rect(), kRadius, kOutline, Theme::outline);
}

}  // namespace quillon
