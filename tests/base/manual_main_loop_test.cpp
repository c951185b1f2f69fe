/*
 * Tests ManualMainLoop, a loop whose clock moves only when advance is called, so timers and
 * delayed work run deterministically. post queues work for the next runPending, postAfter
 * schedules work at now() plus a delay, and repeat returns a RepeatingTimer handle whose
 * destruction stops the timer. The tests pin down order: due time first, posting order for equal
 * times, and work added during a pass running in that same pass.
 */
#include "base/manual_main_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillon {
namespace {

TEST(ManualMainLoopTest, NothingRunsUntilStepped) {
    ManualMainLoop loop;
    int runs = 0;
    loop.post([&] { ++runs; });
    loop.postAfter(1.0, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    // runPending runs only work that is already due and does not move the clock.
    loop.runPending();
    EXPECT_EQ(runs, 1);  // the delayed one is not due yet
    EXPECT_DOUBLE_EQ(loop.now(), 0.0);
}

// Five items are posted out of order. advance(3.0) runs the four due by 3.0 in time order, c
// before d because c was posted first for the same 2.0, and now() reads each item's own due time
// while it runs.
TEST(ManualMainLoopTest, DelayedWorkRunsInTimeOrderThenPostingOrder) {
    ManualMainLoop loop;
    std::vector<std::string> order;
    std::vector<double> times;
    auto note = [&](const char* what) {
        return [&, what] {
            order.push_back(what);
            times.push_back(loop.now());
        };
    };
    loop.postAfter(2.0, note("c"));
    loop.postAfter(0.5, note("a"));
    loop.postAfter(2.0, note("d"));
    loop.postAfter(1.0, note("b"));
    loop.postAfter(5.0, note("late"));

    // The remaining item, due at 5.0, waits for the clock to pass it.
    loop.advance(3.0);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(times, (std::vector<double>{0.5, 1.0, 2.0, 2.0}));
    EXPECT_DOUBLE_EQ(loop.now(), 3.0);

    loop.advance(2.0);
    EXPECT_EQ(order.back(), "late");
    EXPECT_DOUBLE_EQ(times.back(), 5.0);
}

// A 0.5 s interval over 1.6 s fires at 0.5, 1.0 and 1.5. Resetting the handle stops every later
// firing.
TEST(ManualMainLoopTest, RepeatingTimerFiresEveryIntervalUntilItsHandleIsDropped) {
    ManualMainLoop loop;
    std::vector<double> ticks;
    auto timer = loop.repeat(0.5, [&] { ticks.push_back(loop.now()); });

    loop.advance(1.6);
    EXPECT_EQ(ticks, (std::vector<double>{0.5, 1.0, 1.5}));

    timer.reset();
    loop.advance(5.0);
    EXPECT_EQ(ticks.size(), 3u);
}

// Resetting the handle from inside its own callback is allowed and ends the timer after that run.
TEST(ManualMainLoopTest, TimerDroppedInsideItsOwnWorkStops) {
    ManualMainLoop loop;
    int runs = 0;
    std::unique_ptr<RepeatingTimer> timer;
    timer = loop.repeat(1.0, [&] {
        if (++runs == 2) timer.reset();
    });
    loop.advance(10.0);
    EXPECT_EQ(runs, 2);
}

// The one-shot at 0.25 falls between the second meter (0.2) and the third (0.3).
TEST(ManualMainLoopTest, TimersInterleaveWithDelayedWork) {
    ManualMainLoop loop;
    std::vector<std::string> order;
    auto slow = loop.repeat(0.5, [&] { order.push_back("tick"); });
    auto fast = loop.repeat(0.1, [&] { order.push_back("meter"); });
    loop.postAfter(0.25, [&] { order.push_back("once"); });
    loop.advance(0.5);
    // At 0.5 s the tick was armed before the fifth meter.
    EXPECT_EQ(order, (std::vector<std::string>{"meter", "meter", "once", "meter", "meter", "tick",
                                               "meter"}));
}

// Each case fails if rounding piles up across firings. For example, adding 0.1 three times gives
// 0.30000000000000004, which is past 0.3, so advance(0.3) would fire twice instead of three times;
// the 0.005 case needs exactly 200 firings in one second.
TEST(ManualMainLoopTest, DecimalIntervalsDoNotDrift) {
    struct Case {
        double interval;
        std::vector<double> steps;
        size_t expectedFirings;
    };
    const Case cases[] = {
        {0.1, {0.3}, 3},
        {0.1, std::vector<double>(10, 0.1), 10},
        {0.1, {1.0, 1.0, 1.0}, 30},
        {0.5, std::vector<double>(6, 0.5), 6},
        {0.005, {1.0}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        ManualMainLoop loop;
        size_t firings = 0;
        auto timer = loop.repeat(c.interval, [&] { ++firings; });
        for (double step : c.steps) loop.advance(step);
        EXPECT_EQ(firings, c.expectedFirings);
    }
}

// Work posted by running work joins the same runPending pass, behind what was already queued: 1
// and 2 were queued first, then 1 adds 3, and 3 adds 4.
TEST(ManualMainLoopTest, WorkPostedWhileRunningRunsInTheSamePass) {
    ManualMainLoop loop;
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        loop.post([&] {
            order.push_back(3);
            loop.post([&] { order.push_back(4); });
        });
    });
    loop.post([&] { order.push_back(2); });
    loop.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// The nested postAfter counts from its firing time 1.0, not from 0, so it runs at 2.0 within the
// same advance(2.5).
TEST(ManualMainLoopTest, DelayedWorkPostedWhileAdvancingCountsFromItsOwnTime) {
    ManualMainLoop loop;
    std::vector<double> times;
    loop.postAfter(1.0, [&] {
        times.push_back(loop.now());
        loop.postAfter(1.0, [&] { times.push_back(loop.now()); });
    });
    loop.advance(2.5);
    EXPECT_EQ(times, (std::vector<double>{1.0, 2.0}));
}

// 4 threads times 250 posts gives 1000. All threads join before runPending, so the count shows
// that posts made at the same time from several threads all arrive.
TEST(ManualMainLoopTest, PostsFromOtherThreadsAllArrive) {
    ManualMainLoop loop;
    int runs = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) loop.post([&] { ++runs; });
        });
    }
    for (auto& t : threads) t.join();
    loop.runPending();
    EXPECT_EQ(runs, 1000);
}

}  // namespace
}  // namespace quillon
