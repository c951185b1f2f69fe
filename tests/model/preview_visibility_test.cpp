/*
 * Checks the note the model gives when its preview comes back after being hidden, and that the
 * preview shows no pictures while hidden. The fixture launches the model with a CountingView as
 * the frame preview and a host clock it steps by hand, so each hidden interval is exactly what the
 * test adds. The frame count from the source's stats over that interval gives the rate in the
 * note.
 */
#include "fake_source.h"
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace quillon {
namespace {

// Records the widths of the pictures it shows.
class CountingView : public PreviewView {
public:
    // Shown pictures may arrive on another thread, so each width is recorded under the lock and
    // any waiter is woken.
    void show(const PixelBufferRef& picture) override {
        std::lock_guard guard(lock_);
        widths_.push_back(picture->width());
        shown_.notify_all();
    }
    void clear() override { clears.fetch_add(1); }

    // Waits at most ten seconds and returns whatever has arrived even on timeout, so a missing
    // picture fails the comparison instead of hanging the test.
    std::vector<int> waitForShown(size_t count) {
        std::unique_lock guard(lock_);
        shown_.wait_for(guard, std::chrono::seconds(10), [&] { return widths_.size() >= count; });
        return widths_;
    }

    std::atomic<int> clears{0};

private:
    std::mutex lock_;  // guards widths_
    std::condition_variable shown_;
    std::vector<int> widths_;
};

// The window's visibility as the model sees it, on a hand-stepped host clock.
class PreviewVisibilityTest : public ModelFixture {
protected:
    void SetUp() override {
        catalogue = {{"share:display:1", "Display 1"}};
        factories.share = [this](const std::string&, const std::string& name) {
            source = std::make_shared<FakeSource>(name);
            return source;
        };
        // The view and clock are added to the fixture's own dependencies; the assertion below
        // fails SetUp if the share factory was never called.
        launch({}, [this](QuillonModel::Dependencies& deps) {
            deps.framePreview = view;
            deps.hostNow = [this] { return now; };
        });
        ASSERT_TRUE(source);
    }

    // Moves the clock by the hidden time in nanoseconds and the cumulative frame count by the
    // frames meanwhile; for 10 s and 300 frames the note reads 300 / 10 = 30.0 a second.
    void hideFor(double seconds, int64_t framesMeanwhile) {
        model->updatePreviewVisibility(false);
        now += uint64_t(seconds * 1e9);
        frames += framesMeanwhile;
        source->set(Stats{.frames = frames});
        model->updatePreviewVisibility(true);
    }

    std::shared_ptr<CountingView> view = std::make_shared<CountingView>();
    std::shared_ptr<FakeSource> source;
    uint64_t now = 1'000'000'000;
    int64_t frames = 0;
};

TEST_F(PreviewVisibilityTest, ReturnAfterTenSecondsNotesTheRate) {
    hideFor(10, 300);
    EXPECT_EQ(model->hiddenNote(), "While hidden (10 s): 30.0 pictures a second from Display 1");
}

TEST_F(PreviewVisibilityTest, ShortHideKeepsThePreviousNote) {
    // A 1.5 s hide gives no note; after a 4 s hide with 100 frames (25.0 a second), another 1.5 s
    // hide leaves that note in place.
    hideFor(1.5, 45);
    EXPECT_EQ(model->hiddenNote(), "");
    hideFor(4, 100);
    hideFor(1.5, 0);
    EXPECT_EQ(model->hiddenNote(), "While hidden (4 s): 25.0 pictures a second from Display 1");
}

TEST_F(PreviewVisibilityTest, StalledSourceIsSaidToHaveStopped) {
    // No new frames over five seconds reads 0.0 a second, and the note adds that the source
    // stopped.
    hideFor(5, 0);
    EXPECT_EQ(model->hiddenNote(), "While hidden (5 s): 0.0 pictures a second from Display 1 \u26A0 it stopped");
}

TEST_F(PreviewVisibilityTest, MeasurementStartsAtTheFirstHide) {
    model->updatePreviewVisibility(false);
    now += 2'000'000'000;
    // A second hidden notice does not restart the measurement, so the interval is 2 + 1 = 3 s and
    // 90 frames give 30.0 a second.
    model->updatePreviewVisibility(false);  // another notice of the same hidden window
    now += 1'000'000'000;
    source->set(Stats{.frames = 90});
    model->updatePreviewVisibility(true);
    EXPECT_EQ(model->hiddenNote(), "While hidden (3 s): 30.0 pictures a second from Display 1");
}

TEST_F(PreviewVisibilityTest, PreviewDropsPicturesWhileHidden) {
    ASSERT_GE(view->clears.load(), 1);  // the restart at launch cleared the frame view
    auto hidden = PixelBufferPool::make(64, 36, PixelFormat::nv12);
    model->updatePreviewVisibility(false);
    // The five 64-wide pictures arrive while hidden; only the 32-wide one pushed after the window
    // shows again may reach the view.
    for (int i = 0; i < 5; ++i) source->push(hidden->draw(), 0);
    model->updatePreviewVisibility(true);
    source->push(PixelBufferPool::make(32, 18, PixelFormat::nv12)->draw(), 0);
    EXPECT_EQ(view->waitForShown(1), std::vector<int>{32});
}

}  // namespace
}  // namespace quillon
