/*
 * Tests the callback contract of VideoFrameSource through a subclass whose deliveries the test
 * drives by hand. ManualSource exposes the protected deliver, so each test installs callbacks with
 * setOnPreview and setOnFrame, calls deliver itself, and counts the calls. Calls are checked
 * against stop() and against replacement of the callbacks from other threads. The tests require
 * four things: no callback begins in a delivery that starts after stop() returned; replacing never
 * loses or doubles a call; preview runs before frame with the same picture; and a callback, or a
 * closure being destroyed, may call back into the source without deadlocking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sources/video_frame_source.h"

namespace quillon {
namespace {

// The contract's own behaviour, with deliveries driven by the test.
class ManualSource : public VideoFrameSource {
  public:
    // Every capture hook does nothing, so only the base class's callback handling is exercised.
    ManualSource() : VideoFrameSource("Manual") {}
    Stats stats() const override { return {}; }
    void start() override {}
    using VideoFrameSource::deliver;

  protected:
    void stopCapture() override {}
};

// A 16 by 16 NV12 buffer from a fresh pool; only its identity is checked, never its pixels.
PixelBufferRef somePicture() { return PixelBufferPool::make(16, 16, PixelFormat::nv12)->draw(); }

TEST(FrameCallbacks, DeliveryAfterStopReturnedCallsNothing) {
    ManualSource source;
    const PixelBufferRef picture = somePicture();
    std::atomic<bool> stopReturned{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterStop{0};
    // A plain bool is enough: the loop writes it before each deliver, and the callback reads it
    // inside that deliver, on the same thread.
    bool deliveryBeganAfterStop = false;  // only the delivering thread touches it

    auto check = [&] {
        calls.fetch_add(1);
        if (deliveryBeganAfterStop) callsAfterStop.fetch_add(1);
    };
    source.setOnPreview([&](const PixelBufferRef&) { check(); });
    source.setOnFrame([&](const PixelBufferRef&, uint64_t) { check(); });

    std::thread delivering([&] {
        // Bounded: goes on until a hundred deliveries began after stop() returned.
        int afterStop = 0;
        for (int i = 0; i < 50'000'000 && afterStop < 100; ++i) {
            // The acquire load pairs with the release store after stop(). A delivery that reads
            // true therefore began after stop() had returned.
            deliveryBeganAfterStop = stopReturned.load(std::memory_order_acquire);
            source.deliver(picture, uint64_t(i));
            afterStop += deliveryBeganAfterStop;
        }
    });
    while (calls.load() < 1000) std::this_thread::yield();
    // stop() comes only after a thousand calls, so the callbacks are known to have been running
    // before it.
    source.stop();
    stopReturned.store(true, std::memory_order_release);
    delivering.join();

    EXPECT_GE(calls.load(), 1000);
    // Any call counted here ran in a delivery that began after stop() returned.
    EXPECT_EQ(callsAfterStop.load(), 0);
}

TEST(FrameCallbacks, ReplacingWhileDeliveringCallsOneOfEachPerPicture) {
    ManualSource source;
    const PixelBufferRef picture = somePicture();
    std::atomic<int> previews{0};
    std::atomic<int> frames{0};
    auto setBoth = [&] {
        source.setOnPreview([&](const PixelBufferRef&) { previews.fetch_add(1); });
        source.setOnFrame([&](const PixelBufferRef&, uint64_t) { frames.fetch_add(1); });
    };
    setBoth();

    constexpr int kDeliveries = 20000;
    std::atomic<bool> done{false};
    std::vector<std::thread> replacing;
    // Two threads keep installing new closures while this thread delivers. Every closure bumps the
    // same counters, so kDeliveries on each counter means one preview and one frame call per
    // picture, whichever closures were current.
    for (int t = 0; t < 2; ++t) {
        replacing.emplace_back([&] {
            while (!done.load()) setBoth();
        });
    }
    for (int i = 0; i < kDeliveries; ++i) source.deliver(picture, uint64_t(i));
    done.store(true);
    for (auto& thread : replacing) thread.join();

    EXPECT_EQ(previews.load(), kDeliveries);
    EXPECT_EQ(frames.load(), kDeliveries);
}

TEST(FrameCallbacks, PreviewComesBeforeFrameWithTheSamePicture) {
    ManualSource source;
    const PixelBufferRef picture = somePicture();
    std::vector<std::pair<char, PixelBuffer*>> calls;
    source.setOnFrame([&](const PixelBufferRef& p, uint64_t host) {
        EXPECT_EQ(host, 42u);
        calls.emplace_back('f', p.get());
    });
    source.setOnPreview([&](const PixelBufferRef& p) { calls.emplace_back('p', p.get()); });
    source.deliver(picture, 42);
    using Call = std::pair<char, PixelBuffer*>;
    // Checks both the order and that each callback saw the delivered buffer itself.
    EXPECT_EQ(calls, (std::vector<Call>{{'p', picture.get()}, {'f', picture.get()}}));
}

TEST(FrameCallbacks, CallbackMayStopItsOwnSource) {
    ManualSource source;
    const PixelBufferRef picture = somePicture();
    int frames = 0;
    int previews = 0;
    source.setOnPreview([&](const PixelBufferRef&) { ++previews; });
    source.setOnFrame([&](const PixelBufferRef&, uint64_t) {
        ++frames;
        source.stop();  // takes the callbacks' lock: a held lock would deadlock here
    });
    source.deliver(picture, 1);
    source.deliver(picture, 2);
    // The stop() inside the first frame callback also keeps the second delivery's preview from
    // running.
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(previews, 1);
}

// Runs `onDestroy` when the closure holding it is destroyed.
struct DestroyHook {
    std::function<void()> onDestroy;
    // Only a hook with a function set does anything on destruction.
    ~DestroyHook() {
        if (onDestroy) onDestroy();
    }
};

TEST(FrameCallbacks, ReplacedClosureIsReleasedOutsideTheLock) {
    ManualSource source;
    bool released = false;
    auto hook = std::make_shared<DestroyHook>();
    hook->onDestroy = [&] {
        source.setOnPreview(nullptr);  // would deadlock if the old closure died under the lock
        released = true;
    };
    source.setOnFrame([hook = std::move(hook)](const PixelBufferRef&, uint64_t) {});
    // The closure holds the only hook reference left in this test. released is therefore true only
    // if that closure is destroyed within this call.
    source.setOnFrame(nullptr);
    EXPECT_TRUE(released);
}

}  // namespace
}  // namespace quillon
