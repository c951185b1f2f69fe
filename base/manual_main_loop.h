#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "main_loop.h"

namespace quillon {

// A main loop driven by hand: nothing runs until `advance` or `runPending` is called, on the
// calling thread. Posting is thread-safe so capture threads can post into it.
class ManualMainLoop : public MainLoop {
public:
    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;
    std::unique_ptr<RepeatingTimer> repeat(double intervalSeconds, std::function<void()> work) override;

    // Runs everything that is due now, including work posted while running.
    void runPending();
    // Moves the loop's clock forward, running timers and delayed work in time order.
    void advance(double seconds);
    double now() const;

private:
    struct Timer;
    struct Entry {
        std::function<void()> work;
        std::shared_ptr<Timer> timer;  // set for repeating timers
    };
    bool runOneDue(int64_t until);

    // The clock counts whole nanoseconds so that ten steps of 0.1 s land exactly on 1 s, and a
    // 0.1 s timer fires three times in advance(0.3).
    mutable std::mutex lock_;  // guards nowNanos_, seq_ and due_
    int64_t nowNanos_ = 0;
    uint64_t seq_ = 0;
    std::multimap<std::pair<int64_t, uint64_t>, Entry> due_;  // equal times run in posting order
};

}  // namespace quillon
