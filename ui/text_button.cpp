/*
 * A text-only button. It sizes itself to its text plus padding, draws a focus ring while focused,
 * and lightens its colour while held down. Return and Enter are handled by clickOnReturn; other
 * keys go to QAbstractButton.
 */
#include "text_button.h"

#include "bevel.h"
#include "purple_3d.h"
#include "theme.h"

#include <QKeyEvent>
#include <QPainter>

namespace quillon {

namespace {
constexpr int kPad = 3;
constexpr qreal kRing = 1.5;
constexpr qreal kRingRadius = 4.75;  // the ring's middle runs 4 px round the corners
}  // namespace

TextButton::TextButton(const QString& text, const QColor& colour, QWidget* parent)
    : QAbstractButton(parent), colour_(colour) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize TextButton::sizeHint() const {
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    // Text plus kPad on each side: text 40 × 14 px gives 46 × 20.
    return {text.width() + 2 * kPad, text.height() + 2 * kPad};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) paintFocusRing(painter, rect(), kRingRadius, kRing);
    QColor colour = colour_;
    // While held down, the text colour moves 30 % of the way towards white.
    if (isDown()) colour = adjusted(colour, 0.3);
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void TextButton::keyPressEvent(QKeyEvent* event) {
    // Keys that clickOnReturn declines, Space among them, take QAbstractButton's handling.
    if (!clickOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
}

}  // namespace quillon
