#pragma once

#include <QWidget>

namespace quillon {

// The logo, scaled to 300 wide and drawn from the full-size picture at the screen's own
// resolution, or the word Baravel in purple when the picture cannot be made.
class Banner : public QWidget {
public:
    static constexpr int kLogoWidth = 300;

    explicit Banner(QWidget* parent = nullptr);
};

}  // namespace quillon
