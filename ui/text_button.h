#pragma once

#include <QAbstractButton>

namespace quillon {

// A borderless button that is only its text, in the colour and font it is given; a focus ring
// shows where Tab has put the focus. Space, Return and Enter press it.
class TextButton : public QAbstractButton {
    Q_OBJECT

public:
    TextButton(const QString& text, const QColor& colour, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor colour_;
};

}  // namespace quillon
