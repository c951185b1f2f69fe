#include "window_visibility.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace quillon {

WindowVisibility::WindowVisibility(QWidget* window, std::function<void(bool)> onChange)
    : QObject(window), window_(window), onChange_(std::move(onChange)) {
    window_->winId();  // makes the platform window, so its expose events can be watched
    handle_ = window_->windowHandle();
    handle_->installEventFilter(this);
    window_->installEventFilter(this);
    connect(handle_, &QWindow::visibilityChanged, this, &WindowVisibility::check);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &WindowVisibility::check);
}

bool WindowVisibility::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            // After Qt has handled the event, when the window's state reads the new way.
            QMetaObject::invokeMethod(this, &WindowVisibility::check, Qt::QueuedConnection);
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void WindowVisibility::check() {
    const bool visible = window_->isVisible() && !window_->isMinimized() && handle_->isExposed();
    if (visible == visible_) return;
    visible_ = visible;
    onChange_(visible);
}

}  // namespace quillon
