/*
 * Tests SerialQueue, which runs posted closures one at a time on a thread of its own named after
 * its label, driven by an asio io_context. async queues a closure; sync waits until its closure
 * has run; context() exposes the io_context so asio work runs on that thread too. The tests cover
 * order, thread naming, what destruction does with running and queued closures, ending from the
 * queue's own thread, finishInBackground, closures that throw, and the abort when sync is called
 * from the queue's own thread in debug builds.
 */
#include "base/serial_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillon {
namespace {

// Thread names on Linux hold at most 15 bytes plus the terminator, so a 16-byte buffer fits any
// name.
std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// True once `condition` holds; false after ten seconds.
template <typename Condition>
bool eventuallyTrue(Condition condition) {
    // Polls every 10 ms for up to 1000 tries, then checks one last time.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// running counts closures that are inside their body, so a nonzero value on entry means two
// overlapped. The sync runs after all 200 closures and copies the vector on the queue's thread.
TEST(SerialQueueTest, RunsClosuresOneAtATimeInPostingOrder) {
    SerialQueue queue("quillon.test");
    std::vector<int> order;  // touched only on the queue
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    std::vector<int> seen;
    queue.sync([&] { seen = order; });
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_FALSE(overlapped);
}

// Closures from different threads may interleave freely, but each thread's i values must come out
// as 0, 1, 2 and so on; next holds the i expected next from each thread.
TEST(SerialQueueTest, ClosuresFromManyThreadsKeepEachThreadsOrder) {
    SerialQueue queue("quillon.test");
    std::vector<std::pair<int, int>> order;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) queue.async([&, t, i] { order.emplace_back(t, i); });
        });
    }
    for (auto& p : posters) p.join();
    std::vector<std::pair<int, int>> seen;
    queue.sync([&] { seen = order; });
    ASSERT_EQ(seen.size(), 400u);
    std::vector<int> next(4, 0);
    for (const auto& [t, i] : seen) EXPECT_EQ(i, next[size_t(t)]++);
}

// "baravel.quillon.server" is 22 bytes, and its first 15 are "baravel.quillon".
TEST(SerialQueueTest, ThreadCarriesTheLabelCutTo15Bytes) {
    struct Case {
        std::string label;
        std::string expected;
    };
    const Case cases[] = {
        {"quillon.preview", "quillon.preview"},
        {"baravel.quillon.server", "baravel.quillon"},
        {"q", "q"},
    };
    for (const auto& c : cases) {
        SerialQueue queue(c.label);
        std::string name;
        queue.sync([&] { name = currentThreadName(); });
        EXPECT_EQ(name, c.expected);
    }
}

// The first closure spins until the io_context reports stopped, so it can only end if the
// destructor stops the context before waiting for the running closure. The second closure is
// dropped.
TEST(SerialQueueTest, DestroyingFinishesTheRunningClosureAndDropsTheRest) {
    std::atomic<bool> sawStop{false};
    std::atomic<bool> laterRan{false};
    {
        SerialQueue queue("quillon.test");
        asio::io_context& context = queue.context();
        std::promise<void> started;
        // The running closure outlasts the start of the destructor: it waits for the stop.
        queue.async([&] {
            started.set_value();
            for (int i = 0; i < 10'000 && !context.stopped(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawStop = context.stopped();
        });
        queue.async([&] { laterRan = true; });
        // Waiting for started makes sure the destructor begins while the first closure is running,
        // not before it starts.
        started.get_future().wait();
    }
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(laterRan);
}

// Owners may go on their own queue, so the queue's end must not wait for its own thread.
TEST(SerialQueueTest, EndsFromItsOwnThreadWithoutWaitingForItself) {
    struct Case {
        const char* name;
        bool inBackground;
    };
    // Both cases drop the last owner from inside a closure. The destructor must return rather than
    // join its own thread, or ended is never set and the ten-second wait fails. Only
    // finishInBackground lets the closure queued behind it run.
    for (const Case c : {Case{"stop", false}, Case{"finishInBackground", true}}) {
        SCOPED_TRACE(c.name);
        auto queue = std::make_unique<SerialQueue>("quillon.test");
        std::promise<void> ended;
        std::atomic<bool> laterRan{false};
        queue->async([&] {
            // What is queued behind this closure runs only when the queue ends in the background.
            queue->async([&] { laterRan = true; });
            if (c.inBackground) queue->finishInBackground();
            queue.reset();  // the last owner lets go on the queue itself
            ended.set_value();
        });
        ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(eventuallyTrue([&] { return laterRan == c.inBackground; }));
    }
}

// Each throwing closure ends on its own. The thread keeps going, so the sync queued after them
// still runs.
TEST(SerialQueueTest, ClosureThatThrowsEndsAloneAndTheQueueGoesOn) {
    SerialQueue queue("quillon.test");
    queue.async([] { throw std::bad_alloc(); });
    queue.async([] { throw std::runtime_error("no thread"); });
    bool ran = false;
    queue.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// finishInBackground lets the destructor return while the first closure is still blocked on the
// gate. Opening the gate afterwards lets both queued closures run, for a count of 2.
TEST(SerialQueueTest, FinishingInBackgroundRunsWhatIsQueuedWithoutWaiting) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> ran{0};
    {
        SerialQueue queue("quillon.test");
        queue.async([open, &ran] {
            open.wait();
            ++ran;
        });
        queue.async([&ran] { ++ran; });
        queue.finishInBackground();  // returns while the first closure still waits
    }
    gate.set_value();
    EXPECT_TRUE(eventuallyTrue([&] { return ran == 2; }));
}

// In debug builds, a sync from the queue's own thread aborts with this message instead of waiting
// on itself forever. The threadsafe style runs the death test in a freshly started child.
TEST(SerialQueueDeathTest, SyncFromItsOwnThreadStopsTheProgramLoudly) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds run the work inline";
#endif
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            SerialQueue queue("quillon.test");
            queue.sync([&] { queue.sync([] {}); });
        },
        "sync called from its own thread");
}

// Work posted straight on the context runs on the queue thread, which carries the label
// "quillon.timer".
TEST(SerialQueueTest, WorkPostedOnTheContextRunsOnTheQueueThread) {
    SerialQueue queue("quillon.timer");
    std::promise<std::string> name;
    asio::post(queue.context(), [&] { name.set_value(currentThreadName()); });
    EXPECT_EQ(name.get_future().get(), "quillon.timer");
}

}  // namespace
}  // namespace quillon
