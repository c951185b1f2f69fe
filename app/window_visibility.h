#pragma once

#include <QObject>
#include <functional>

class QWidget;
class QWindow;

namespace quillon {

// Watches whether the window can be seen: shown, not minimised, and exposed (a window that is
// covered entirely, or on no screen, is not). Reports each change; it starts out as visible, as
// the preview does.
class WindowVisibility : public QObject {
public:
    WindowVisibility(QWidget* window, std::function<void(bool visible)> onChange);

    bool visible() const { return visible_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void check();

    QWidget* window_;
    QWindow* handle_;
    std::function<void(bool)> onChange_;
    bool visible_ = true;
};

}  // namespace quillon
