/*
 * Tests a synthetic video source that draws a known pattern into NV12 buffers on its own thread
 * and hands each one to a preview callback, then to a frame callback with a host time. A Recorder
 * redraws the pattern for each frame's index and compares planes by PSNR, so an infinite value
 * means an exact match. The tests also cover size changes, the pattern's motion, and that stop
 * ends delivery for good.
 */
#include "tests/support/synthetic_source.h"
#include "tools/decode/plane_psnr.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillon {
namespace {

// What one delivered picture looked like to the frame callback.
struct Delivery {
    // The calling thread's name, as pthread_getname_np reports it.
    std::string thread;
    // Whether the preview callback saw this same buffer just before the frame.
    bool previewFirst = false;
    int width = 0;
    int height = 0;
    double psnr = 0;  // against the pattern of its frame index
    uint64_t host = 0;
};

// Collects deliveries and lets the test wait for a number of them (bounded at 10 s).
class Recorder {
  public:
    // Both callbacks take lock_, since the source calls them on its own thread while the test
    // waits in waitFor.
    void attach(SyntheticSource& source) {
        source.setOnPreview([this](const PixelBufferRef& picture) {
            std::lock_guard guard(lock_);
            lastPreview_ = picture.get();
        });
        source.setOnFrame([this](const PixelBufferRef& picture, uint64_t host) {
            // Sixteen bytes fit the longest Linux thread name with its terminating zero.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard guard(lock_);
            // The expected pattern index is the delivery count, so the check passes only if the
            // source numbers frames from 0 with no gap.
            const int64_t index = int64_t(deliveries_.size());
            auto expected =
                PixelBufferPool::make(picture->width(), picture->height(), PixelFormat::nv12)
                    ->draw();
            drawSyntheticPattern(*expected, index);
            // Takes the smaller of the luma and chroma PSNRs, so a mismatch in either plane shows.
            const double psnr = std::min(planePsnr(expected->plane(0), picture->plane(0).data,
                                                   picture->plane(0).bytesPerRow),
                                         planePsnr(expected->plane(1), picture->plane(1).data,
                                                   picture->plane(1).bytesPerRow));
            deliveries_.push_back({name, lastPreview_ == picture.get(), picture->width(),
                                   picture->height(), psnr, host});
            // Cleared so that each frame needs its own preview to count as previewFirst.
            lastPreview_ = nullptr;
            changed_.notify_all();
        });
    }

    // Returns a copy of what arrived. After the 10 s bound it may hold fewer than count, which the
    // tests catch by checking the size.
    std::vector<Delivery> waitFor(size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(10),
                          [&] { return deliveries_.size() >= count; });
        return deliveries_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    PixelBuffer* lastPreview_ = nullptr;
    std::vector<Delivery> deliveries_;
};

TEST(SyntheticSource, DeliversThePatternOnItsOwnThreadPreviewFirst) {
    SyntheticSource source({.name = "Bars", .sizes = {{64, 48}}, .fps = 200, .frameLimit = 5});
    Recorder recorder;
    recorder.attach(source);
    source.start();
    const auto deliveries = recorder.waitFor(5);
    source.stop();

    ASSERT_EQ(deliveries.size(), 5u);
    uint64_t lastHost = 0;
    for (const auto& delivery : deliveries) {
        EXPECT_EQ(delivery.thread, "quillon.synthet");  // the label cut to 15 bytes
        EXPECT_TRUE(delivery.previewFirst);
        EXPECT_EQ(delivery.width, 64);
        EXPECT_EQ(delivery.height, 48);
        EXPECT_EQ(delivery.psnr, std::numeric_limits<double>::infinity());
        // Host times must rise strictly from frame to frame.
        EXPECT_GT(delivery.host, lastHost);
        lastHost = delivery.host;
    }
    const Stats stats = source.stats();
    EXPECT_EQ(stats.frames, 5);
    EXPECT_EQ(stats.width, 64);
    EXPECT_EQ(stats.lastHost, lastHost);
    EXPECT_EQ(source.deviceName(), "Bars");
}

// With two frames per size, the sizes cycle and come back to the first: 64, 64, 34, 34, 64, 64.
TEST(SyntheticSource, ChangesSizeEveryFewFrames) {
    SyntheticSource source(
        {.sizes = {{64, 48}, {34, 18}}, .framesPerSize = 2, .fps = 500, .frameLimit = 6});
    Recorder recorder;
    recorder.attach(source);
    source.start();
    const auto deliveries = recorder.waitFor(6);
    source.stop();
    ASSERT_EQ(deliveries.size(), 6u);
    const std::vector<int> widths{64, 64, 34, 34, 64, 64};
    for (size_t i = 0; i < deliveries.size(); ++i) {
        EXPECT_EQ(deliveries[i].width, widths[i]) << i;
        EXPECT_EQ(deliveries[i].psnr, std::numeric_limits<double>::infinity()) << i;
    }
}

// Frames 10 and 11 of a 320×180 pattern must differ enough to keep luma PSNR under 40 dB.
TEST(SyntheticSource, ConsecutiveFramesDiffer) {
    auto pool = PixelBufferPool::make(320, 180, PixelFormat::nv12);
    auto first = pool->draw();
    auto second = pool->draw();
    drawSyntheticPattern(*first, 10);
    drawSyntheticPattern(*second, 11);
    const double psnr =
        planePsnr(first->plane(0), second->plane(0).data, second->plane(0).bytesPerRow);
    EXPECT_LT(psnr, 40);  // the bar moved
    EXPECT_NE(syntheticBarX(320, 10), syntheticBarX(320, 11));
}

// Repeats start and stop 300 times at 5000 fps. Any callback that runs once stop has returned and
// the flag is set counts as late, and start after stop must deliver nothing.
TEST(SyntheticSource, NothingArrivesAfterStopReturnedInATightLoop) {
    std::atomic<int> delivered{0};
    std::atomic<int> afterStop{0};
    for (int round = 0; round < 300; ++round) {
        std::atomic<bool> stopped{false};
        SyntheticSource source({.sizes = {{32, 16}}, .fps = 5000});
        source.setOnPreview([&](const PixelBufferRef&) {
            if (stopped.load()) afterStop.fetch_add(1);
        });
        source.setOnFrame([&](const PixelBufferRef&, uint64_t) {
            delivered.fetch_add(1);
            if (stopped.load()) afterStop.fetch_add(1);
        });
        const int before = delivered.load();
        source.start();
        if (round % 2 == 0) {
            // Half the rounds stop in the middle of deliveries, half before the first.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (delivered.load() == before && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
        }
        // stopped is set only after stop returns, so a callback that sees it ran too late.
        source.stop();
        stopped.store(true);
        source.start();  // a stopped source does not start again
    }
    EXPECT_GT(delivered.load(), 0);
    EXPECT_EQ(afterStop.load(), 0);
}

}  // namespace
}  // namespace quillon
