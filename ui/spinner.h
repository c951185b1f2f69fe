#pragma once

#include <QTimer>
#include <QWidget>

namespace quillon {

// A small spinning progress indicator; it turns only while it is shown.
class Spinner : public QWidget {
public:
    static constexpr int kSize = 18;
    static constexpr int kSpokes = 8;
    static constexpr int kStepMs = 100;

    explicit Spinner(QWidget* parent = nullptr);


protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace quillon
