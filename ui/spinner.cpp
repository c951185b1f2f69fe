/*
 * Draws kSpokes spokes round the centre with varying alpha. A timer advances the step every
 * kStepMs, running only between the show and hide events, so a hidden spinner costs no timer.
 */
#include "spinner.h"

#include "theme.h"
#include "ui_texts.h"

#include <QPainter>

namespace quillon {

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize, kSize);
    setAccessibleName(UITexts::kBusyName);
    timer_.setInterval(kStepMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The step wraps round: from 7 it goes back to 0.
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

void Spinner::showEvent(QShowEvent*) { timer_.start(); }

void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = kSize / 2.0 - 1;
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is brightest; the ones behind it fade.
        QColor colour = Theme::label;
        // Adding kSpokes keeps the operand non-negative. With step_ 3, spoke 3 gets alpha 0.2,
        // spoke 4 gets about 0.31 and spoke 2 gets 1.0.
        colour.setAlphaF(float(0.2 + 0.8 * ((i - step_ + kSpokes) % kSpokes) / (kSpokes - 1.0)));
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer));
        painter.rotate(360.0 / kSpokes);
    }
}

}  // namespace quillon
