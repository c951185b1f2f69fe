/*
 * Keeps a hand-stepped clock and a multimap of due work keyed by due time and a sequence number;
 * post and postAfter add one-shot entries, and repeat adds a timer entry that reschedules itself.
 * runPending and advance call runOneDue again and again, which takes the earliest entry up to a
 * limit under the lock, then runs it unlocked so the work may post more.
 */
#include "manual_main_loop.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quillon {

namespace {
// Negative delays count as zero; 0.1 s rounds to exactly 100000000 ns.
int64_t toNanos(double seconds) { return std::llround(std::max(0.0, seconds) * 1e9); }
}  // namespace

struct ManualMainLoop::Timer {
    int64_t intervalNanos = 0;
    std::function<void()> work;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

namespace {
// The handle the caller holds; dropping it cancels the timer.
struct TimerHandle : RepeatingTimer {
    std::shared_ptr<std::atomic<bool>> alive;
    // Only flags the shared state; the queued entry stays until it next comes due, and is then
    // neither run nor rescheduled.
    ~TimerHandle() override { *alive = false; }
};
}  // namespace

void ManualMainLoop::post(std::function<void()> work) { postAfter(0, std::move(work)); }

void ManualMainLoop::postAfter(double seconds, std::function<void()> work) {
    std::lock_guard guard(lock_);
    due_.emplace(std::pair{nowNanos_ + toNanos(seconds), seq_++}, Entry{std::move(work), nullptr});
}

std::unique_ptr<RepeatingTimer> ManualMainLoop::repeat(double intervalSeconds,
                                                       std::function<void()> work) {
    auto timer = std::make_shared<Timer>();
    // A timer that did not advance the clock would run forever inside one step.
    timer->intervalNanos = std::max<int64_t>(1, toNanos(intervalSeconds));
    timer->work = std::move(work);
    auto handle = std::make_unique<TimerHandle>();
    handle->alive = timer->alive;
    std::lock_guard guard(lock_);
    due_.emplace(std::pair{nowNanos_ + timer->intervalNanos, seq_++}, Entry{nullptr, timer});
    return handle;
}

bool ManualMainLoop::runOneDue(int64_t until) {
    Entry entry;
    {
        std::lock_guard guard(lock_);
        if (due_.empty() || due_.begin()->first.first > until) return false;
        auto first = due_.begin();
        // The max keeps the clock from ever moving backwards.
        nowNanos_ = std::max(nowNanos_, first->first.first);
        entry = std::move(first->second);
        due_.erase(first);
        if (entry.timer && *entry.timer->alive) {
            // Rescheduled from the due time before running, so a 0.1 s timer in advance(0.3) fires
            // at 0.1, 0.2 and 0.3.
            due_.emplace(std::pair{nowNanos_ + entry.timer->intervalNanos, seq_++},
                         Entry{nullptr, entry.timer});
        }
    }
    // Checked again outside the lock, because the handle may be dropped after the reschedule.
    if (entry.timer) {
        if (*entry.timer->alive) entry.timer->work();
    } else {
        entry.work();
    }
    return true;
}

void ManualMainLoop::runPending() {
    int64_t until = 0;
    {
        std::lock_guard guard(lock_);
        // Fixed before the loop: zero-delay posts made while running still run now, but delayed
        // ones wait for a later step.
        until = nowNanos_;
    }
    while (runOneDue(until)) {
    }
}

void ManualMainLoop::advance(double seconds) {
    int64_t until = 0;
    {
        std::lock_guard guard(lock_);
        until = nowNanos_ + toNanos(seconds);
    }
    while (runOneDue(until)) {
    }
    std::lock_guard guard(lock_);
    // The clock reaches the target even when nothing was due there.
    nowNanos_ = std::max(nowNanos_, until);
}

double ManualMainLoop::now() const {
    std::lock_guard guard(lock_);
    return double(nowNanos_) / 1e9;
}

}  // namespace quillon
