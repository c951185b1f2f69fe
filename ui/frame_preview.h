#pragma once

#include <QWidget>
#include <memory>

namespace quillon {

class FrameView;

// The preview area: a 16:9 frame as wide as the window allows, with rounded corners and a faint
// purple outline, showing the frame view's newest picture on black.
class FramePreview : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kAspect = 16.0 / 9.0;
    static constexpr qreal kRadius = 6;

    explicit FramePreview(std::shared_ptr<FrameView> view, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // The 16:9 frame inside the widget.
    QRectF frame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<FrameView> view_;
};

}  // namespace quillon
