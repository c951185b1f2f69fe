#include "text_button.h"

#include "theme.h"

#include <QKeyEvent>
#include <QPainter>

namespace quillon {

namespace {
constexpr int kPad = 3;
}  // namespace

TextButton::TextButton(const QString& text, const QColor& colour, QWidget* parent)
    : QAbstractButton(parent), colour_(colour) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize TextButton::sizeHint() const {
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return {text.width() + 2 * kPad, text.height() + 2 * kPad};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) {
        painter.setPen(QPen(adjusted(Theme::outline, 0.45), 1.5));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
    QColor colour = colour_;
    if (isDown()) colour = adjusted(colour, 0.3);
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void TextButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

}  // namespace quillon
