/*
 * Paints a circle filling its fixed square in a single colour. setColour repaints only when the
 * colour actually changes.
 */
#include "status_dot.h"

#include <QPainter>

namespace quillon {

StatusDot::StatusDot(int diameter, QWidget* parent) : QWidget(parent) { setFixedSize(diameter, diameter); }

void StatusDot::setColour(const QColor& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(QRectF(rect()));
}

}  // namespace quillon
