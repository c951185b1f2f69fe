#pragma once

#include "bevel.h"

#include <QPixmap>
#include <QWidget>

namespace quillon {

// The card that holds the window's controls: a raised bevel on `card`, radius 12, outlined in
// the theme's purple, with its content padded 14. Its drop shadow falls outside it, so whoever
// lays the panel out paints that shadow first (paintShadow).
class Panel : public QWidget {
public:
    static constexpr int kPadding = 14;
    static constexpr qreal kRadius = 12;
    static constexpr qreal kOutline = 1.5;

    explicit Panel(qreal depth = 1, QWidget* parent = nullptr);

    Bevel bevel() const;
    // Paints the panel's shadow on its parent, in the parent's coordinates.
    void paintShadow(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal depth_;
    // The face at the current size: the meters above it repaint ten times a second.
    QPixmap face_;
};

}  // namespace quillon
