/*
 * Draws the program's raised purple button and its sunken pop-up picker with the shared Bevel
 * painter. Purple3DButton paints its face, focus ring and white label. It keeps a BevelShadow
 * effect matched to its pressed and enabled state by refreshing it on press, release and enable
 * changes. Purple3DPicker is a fixed-width combo box drawn as a well with chevrons and the elided
 * current text. It reports a user's choice as the item's id and fills its items with signals
 * blocked. clickOnReturn lets Return or Enter click a button.
 */
#include "purple_3d.h"

#include "bevel.h"
#include "bevel_shadow.h"
#include "theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace quillon {

namespace {

constexpr qreal kLookRadius = 8;
constexpr int kLookPadX = 11;
constexpr int kLookPadY = 4;
constexpr int kPickerPadX = 6;
constexpr int kPickerPadY = 3;
constexpr int kPickerLineHeight = 22;  // the pop-up button inside the well
constexpr qreal kFocusRing = 2;

QFont buttonFont(QFont font) {
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    return font;
}

Bevel lookBevel(bool pressed) { return Bevel{Theme::raised, kLookRadius, pressed, std::nullopt, 1}; }

// Up and down chevrons, as a pop-up button shows them.
void paintChevrons(QPainter& painter, const QPointF& centre, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Each chevron is 7 wide and 2.5 tall, and starts 2 pixels from the centre, one above and one
    // below.
    const qreal w = 3.5;
    const qreal h = 2.5;
    painter.drawPolyline(QPolygonF{centre + QPointF(-w, -2), centre + QPointF(0, -2 - h), centre + QPointF(w, -2)});
    painter.drawPolyline(QPolygonF{centre + QPointF(-w, 2), centre + QPointF(0, 2 + h), centre + QPointF(w, 2)});
    painter.restore();
}

}  // namespace

void paintPurple3DLook(QPainter& painter, const QRectF& face, bool pressed) {
    lookBevel(pressed).paintFace(painter, face);
    strokeInside(painter, face, kLookRadius, 1.25, Theme::outline);
}

Purple3DButton::Purple3DButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent), shadow_(new BevelShadow(this)) {
    setText(text);
    setFont(buttonFont(font()));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setGraphicsEffect(shadow_);
    // Press and release both refresh the shadow so it follows the face's pressed look.
    connect(this, &QAbstractButton::pressed, this, &Purple3DButton::updateShadow);
    connect(this, &QAbstractButton::released, this, &Purple3DButton::updateShadow);
    // Sets the first shadow, since no press or enable change has happened yet.
    updateShadow();
}

QSize Purple3DButton::sizeHint() const {
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    // Text 40×17 gives 40 + 22 + 2 = 64 by 17 + 8 + 2 = 27.
    return {text.width() + 2 * kLookPadX + 2, text.height() + 2 * kLookPadY + 2};
}

void Purple3DButton::updateShadow() {
    // A disabled button fades its shadow by the same opacity as its face.
    shadow_->setBevel(lookBevel(isDown()), isEnabled() ? 1.0 : kDisabledOpacity);
}

void Purple3DButton::changeEvent(QEvent* event) {
    // The shadow is updated before the base class handles the event.
    if (event->type() == QEvent::EnabledChange) updateShadow();
    QAbstractButton::changeEvent(event);
}

void Purple3DButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);
    const QRectF face = rect();
    paintPurple3DLook(painter, face, isDown());
    if (hasFocus()) paintFocusRing(painter, face, kLookRadius, kFocusRing);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(face, Qt::AlignCenter, text());
}

void Purple3DButton::keyPressEvent(QKeyEvent* event) {
    // Return and Enter click the button, and other keys such as Space go to the base class.
    if (!clickOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
}

bool clickOnReturn(QAbstractButton& button, const QKeyEvent& event) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
    // animateClick shows the button pressed briefly and then emits clicked.
    button.animateClick();
    return true;
}

bool Purple3DButton::hitButton(const QPoint& pos) const {
    QPainterPath shape;
    // Presses in the transparent corners outside the rounded face do not count.
    shape.addRoundedRect(QRectF(rect()), kLookRadius, kLookRadius);
    return shape.contains(QPointF(pos));
}

Purple3DPicker::Purple3DPicker(int width, QWidget* parent) : QComboBox(parent) {
    setFixedWidth(width);
    setFocusPolicy(Qt::StrongFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // activated fires only for a user's choice, and it passes the item's id rather than its shown
    // name.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (onChoose_) onChoose_(itemData(index).toString());
    });
}

void Purple3DPicker::setEntries(const std::vector<Entry>& entries, const QString& selected) {
    // The list is rebuilt only when the entries change, so a repeated call just reselects.
    if (entries != entries_) {
        entries_ = entries;
        const QSignalBlocker quiet(this);
        clear();
        for (const auto& [id, name] : entries_) addItem(name, id);
    }
    const QSignalBlocker quiet(this);
    // An id that is not in the list gives index -1, which shows no selection.
    setCurrentIndex(findData(selected));
}

void Purple3DPicker::setTitle(const QString& title) {
    // Sets the tooltip only when the title actually changes.
    if (toolTip() != title) setToolTip(title);
}

// Keeps the fixed width and is 22 + 2×3 = 28 high.
QSize Purple3DPicker::sizeHint() const { return {width(), kPickerLineHeight + 2 * kPickerPadY}; }

void Purple3DPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);
    const QRectF well = rect();
    Bevel{Theme::well, kLookRadius, true, std::nullopt, 1}.paintFace(painter, well);
    if (hasFocus()) paintFocusRing(painter, well, kLookRadius, kFocusRing);

    // Leaves 12 pixels on the left for the text and 6 on the right.
    const QRectF inner = well.adjusted(kPickerPadX + 6, kPickerPadY, -kPickerPadX, -kPickerPadY);
    const qreal chevronWidth = 18;
    // The chevrons are centred 9 pixels in from the inner right edge.
    paintChevrons(painter, QPointF(inner.right() - chevronWidth / 2, inner.center().y()), Theme::label);
    // The text stops 22 pixels short of the inner right edge, so it never runs into the chevrons.
    const QRectF textRect = inner.adjusted(0, 0, -chevronWidth - 4, 0);
    painter.setPen(Qt::white);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(currentText(), Qt::ElideRight, int(textRect.width())));
}

}  // namespace quillon
