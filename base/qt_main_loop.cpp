/*
 * Maps the main-loop interface onto Qt: posted work is queued to the application object, delayed
 * work arms a single-shot timer once it reaches the main thread, and repeating work runs on a
 * QTimer that lives and dies with the returned handle.
 */
#include "qt_main_loop.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>

namespace quillon {

namespace {
struct QtTimer : RepeatingTimer {
    QTimer timer;
};

// Negative delays become zero, and fractions round to whole milliseconds.
int toMillis(double seconds) { return int(std::lround(std::max(0.0, seconds) * 1000.0)); }
}  // namespace

void QtMainLoop::post(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void QtMainLoop::postAfter(double seconds, std::function<void()> work) {
    // The single shot is armed on the main thread, whatever thread asked for it.
    post([ms = toMillis(seconds), work = std::move(work)]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(work));
    });
}

std::unique_ptr<RepeatingTimer> QtMainLoop::repeat(double intervalSeconds, std::function<void()> work) {
    auto t = std::make_unique<QtTimer>();
    t->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&t->timer, &QTimer::timeout, std::move(work));
    t->timer.start(toMillis(intervalSeconds));
    return t;
}

}  // namespace quillon
