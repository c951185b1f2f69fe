/*
 * Maps each TextStyle to a pixel size, and for headline a weight, applied to a copy of the font
 * passed in. The colour helpers set the widget's palette, so styleLabel gives a label its font and
 * colour in one call.
 */
#include "text_style.h"

#include <QLabel>

namespace quillon {

QFont styledFont(const QFont& base, TextStyle style) {
    QFont font = base;
    switch (style) {
        // caption and caption2 share 10 px. Only headline sets a weight; every other style keeps
        // the base font's weight.
        case TextStyle::body: font.setPixelSize(13); break;
        case TextStyle::callout: font.setPixelSize(12); break;
        case TextStyle::caption: font.setPixelSize(10); break;
        case TextStyle::caption2: font.setPixelSize(10); break;
        case TextStyle::headline:
            font.setPixelSize(13);
            font.setWeight(QFont::Bold);
            break;
        case TextStyle::title2: font.setPixelSize(17); break;
    }
    return font;
}

QFont sizedFont(QFont base, int pixels, QFont::Weight weight) {
    base.setPixelSize(pixels);
    base.setWeight(weight);
    return base;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    // Setting both WindowText and Text colours labels and widgets that draw with the Text role
    // alike.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void styleLabel(QLabel* label, TextStyle style, const QColor& colour) {
    label->setFont(styledFont(label->font(), style));
    setTextColour(label, colour);
}

}  // namespace quillon
