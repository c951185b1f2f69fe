#include "encode/preview_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace quillon {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 10s;  // a failure bound, never a pace

// Records which pictures it was shown (by width), and can hold the preview queue inside show()
// until the test lets it go.
class HeldView : public PreviewView {
public:
    void show(const PixelBufferRef& picture) override {
        std::unique_lock guard(lock_);
        shown_.push_back(picture->width());
        changed_.notify_all();
        changed_.wait(guard, [&] { return !holding_; });
    }
    void clear() override {}

    void hold(bool holding) {
        std::lock_guard guard(lock_);
        holding_ = holding;
        changed_.notify_all();
    }
    bool waitForShown(size_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kBound, [&] { return shown_.size() >= count; });
    }
    std::vector<int> shown() {
        std::lock_guard guard(lock_);
        return shown_;
    }

private:
    std::mutex lock_;  // guards shown_ and holding_
    std::condition_variable changed_;
    std::vector<int> shown_;
    bool holding_ = false;
};

// Pictures told apart by their width.
PixelBufferRef picture(int width) { return PixelBufferPool::make(width, 2, PixelFormat::nv12)->draw(); }

// Waits until the feed's queue has run everything posted so far.
void drainQueue(PreviewFeed& feed, HeldView& view) {
    const size_t before = view.shown().size();
    feed.offer(picture(2));
    ASSERT_TRUE(view.waitForShown(before + 1));
}

TEST(PreviewFeedTest, PicturesOfferedDuringAShowCollapseIntoTheNewest) {
    auto view = std::make_shared<HeldView>();
    PreviewFeed feed(view);
    view->hold(true);
    feed.offer(picture(100));
    ASSERT_TRUE(view->waitForShown(1));
    feed.offer(picture(200));
    feed.offer(picture(300));
    view->hold(false);
    ASSERT_TRUE(view->waitForShown(2));
    drainQueue(feed, *view);
    EXPECT_EQ(view->shown(), (std::vector<int>{100, 300, 2}));
}

TEST(PreviewFeedTest, NothingIsShownWhileHiddenAndHidingDropsTheWaitingPicture) {
    auto view = std::make_shared<HeldView>();
    PreviewFeed feed(view);
    view->hold(true);
    feed.offer(picture(100));
    ASSERT_TRUE(view->waitForShown(1));
    feed.offer(picture(200));  // waits behind the picture being shown
    feed.setShown(false);
    feed.offer(picture(300));
    view->hold(false);
    feed.setShown(true);
    drainQueue(feed, *view);
    EXPECT_EQ(view->shown(), (std::vector<int>{100, 2}));
}

}  // namespace
}  // namespace quillon
