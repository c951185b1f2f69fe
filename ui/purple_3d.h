#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

class QPainter;

namespace quillon {

class BevelShadow;

// The look buttons share: a bevel on `raised`, radius 8, sunken while pressed, outlined in the
// theme's purple.
void paintPurple3DLook(QPainter& painter, const QRectF& face, bool pressed);

// Return and Enter press a button as Space does, briefly showing it down; false for other keys.
bool clickOnReturn(QAbstractButton& button, const QKeyEvent& event);

// The program's push button: white semibold text on the shared look, at 45 % when disabled.
// Space, Return and Enter press it; a keyboard focus ring shows where Tab has put the focus.
class Purple3DButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr qreal kDisabledOpacity = 0.45;

    explicit Purple3DButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void updateShadow();

    BevelShadow* shadow_;
};

// The program's picker: a pop-up list in a dark sunken well, exactly `width` wide, at 50 % when
// disabled. Its title is not drawn; it is the tool tip.
class Purple3DPicker : public QComboBox {
    Q_OBJECT

public:
    static constexpr qreal kDisabledOpacity = 0.5;

    using Entry = std::pair<QString, QString>;  // identifier, shown name

    Purple3DPicker(int width, QWidget* parent = nullptr);

    // Lists the entries and shows `selected`; leaves an unchanged list alone, so an open menu
    // stays open. An identifier that is not listed shows no selection.
    void setEntries(const std::vector<Entry>& entries, const QString& selected);
    void setTitle(const QString& title);
    QString selectedID() const { return currentData().toString(); }
    // Called with the identifier the user picks.
    void setOnChoose(std::function<void(const QString& id)> onChoose) { onChoose_ = std::move(onChoose); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Entry> entries_;
    std::function<void(const QString&)> onChoose_;
};

}  // namespace quillon
