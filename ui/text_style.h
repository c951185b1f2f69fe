#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

namespace quillon {

// The desktop's text styles the window uses, in pixels (the sizes of their dark-appearance
// originals).
enum class TextStyle { body, callout, caption, caption2, headline, title2 };

QFont styledFont(const QFont& base, TextStyle style);
// The system font at a size in pixels and a weight, as the window's bold lines use it.
QFont sizedFont(QFont base, int pixels, QFont::Weight weight);
// Gives a label its style and colour.
void styleLabel(QLabel* label, TextStyle style, const QColor& colour);
void setTextColour(QWidget* widget, const QColor& colour);

}  // namespace quillon
