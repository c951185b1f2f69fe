#include "manual_main_loop.h"

#include <atomic>

namespace quillon {

struct ManualMainLoop::Timer {
    double interval = 0;
    std::function<void()> work;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

namespace {
// The handle the caller holds; dropping it cancels the timer.
struct TimerHandle : RepeatingTimer {
    std::shared_ptr<std::atomic<bool>> alive;
    ~TimerHandle() override { *alive = false; }
};
}  // namespace

void ManualMainLoop::post(std::function<void()> work) { postAfter(0, std::move(work)); }

void ManualMainLoop::postAfter(double seconds, std::function<void()> work) {
    std::lock_guard guard(lock_);
    due_.emplace(std::pair{now_ + seconds, seq_++}, Entry{std::move(work), nullptr});
}

std::unique_ptr<RepeatingTimer> ManualMainLoop::repeat(double intervalSeconds,
                                                       std::function<void()> work) {
    auto timer = std::make_shared<Timer>();
    timer->interval = intervalSeconds;
    timer->work = std::move(work);
    auto handle = std::make_unique<TimerHandle>();
    handle->alive = timer->alive;
    std::lock_guard guard(lock_);
    due_.emplace(std::pair{now_ + intervalSeconds, seq_++}, Entry{nullptr, timer});
    return handle;
}

bool ManualMainLoop::runOneDue(double until) {
    Entry entry;
    {
        std::lock_guard guard(lock_);
        if (due_.empty() || due_.begin()->first.first > until) return false;
        auto first = due_.begin();
        now_ = std::max(now_, first->first.first);
        entry = std::move(first->second);
        due_.erase(first);
        if (entry.timer && *entry.timer->alive) {
            due_.emplace(std::pair{now_ + entry.timer->interval, seq_++}, Entry{nullptr, entry.timer});
        }
    }
    if (entry.timer) {
        if (*entry.timer->alive) entry.timer->work();
    } else {
        entry.work();
    }
    return true;
}

void ManualMainLoop::runPending() {
    while (runOneDue(now())) {
    }
}

void ManualMainLoop::advance(double seconds) {
    const double until = now() + seconds;
    while (runOneDue(until)) {
    }
    std::lock_guard guard(lock_);
    now_ = until;
}

double ManualMainLoop::now() const {
    std::lock_guard guard(lock_);
    return now_;
}

}  // namespace quillon
