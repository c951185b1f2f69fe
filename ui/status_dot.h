#pragma once

#include <QWidget>

namespace quillon {

// A small filled circle that tells a state by its colour.
class StatusDot : public QWidget {
public:
    StatusDot(int diameter, QWidget* parent = nullptr);

    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

}  // namespace quillon
