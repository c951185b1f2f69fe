// The share list's background refresh and cache, over a service whose answers the test sets.
#include "sources/x11/screen_share.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/app_error.h"
#include "tests/support/fixture_window.h"

namespace quillon {
namespace {

// Answers with the content it was given, or fails; a closed gate holds every answer back.
class ScriptedService : public ScreenCaptureService {
public:
    ShareableContent shareableContent(bool onScreenOnly) override {
        std::unique_lock guard(lock_);
        ++calls_;
        opened_.wait(guard, [&] { return open_; });
        if (!content_) throw AppError("the X server :9 can't be reached");
        return *content_;
    }
    std::unique_ptr<CaptureStream> startStream(const StreamTarget&, const StreamConfiguration&,
                                               SerialQueue&, StreamHandlers) override {
        throw AppError("not here");
    }
    int32_t ownProcessID() const override { return 1; }

    void answer(std::optional<ShareableContent> content) {
        std::lock_guard guard(lock_);
        content_ = std::move(content);
    }
    void setOpen(bool open) {
        std::lock_guard guard(lock_);
        open_ = open;
        opened_.notify_all();
    }
    int calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    std::optional<ShareableContent> content_;
    bool open_ = true;
    int calls_ = 0;
};

ShareableContent oneDisplay() { return {{{5, "HDMI-1", {0, 0, 1920, 1080}}}, {}}; }
const std::vector<VideoSource> kOneDisplay{{"share:display:5", "Screen: HDMI-1 (1920×1080)"}};

TEST(ScreenShareCache, FirstReadIsEmptyLaterReadsGetThePreviousRefresh) {
    auto service = std::make_shared<ScriptedService>();
    service->answer(oneDisplay());
    ScreenShare share(service);
    EXPECT_TRUE(share.sources().empty());
    EXPECT_TRUE(eventually([&] { return share.sources() == kOneDisplay; }));
}

TEST(ScreenShareCache, RefreshThatFindsNothingOrFailsKeepsTheList) {
    auto service = std::make_shared<ScriptedService>();
    service->answer(oneDisplay());
    ScreenShare share(service);
    share.sources();
    ASSERT_TRUE(eventually([&] { return share.sources() == kOneDisplay; }));

    for (const auto& answer : {std::optional<ShareableContent>(ShareableContent{}),
                               std::optional<ShareableContent>()}) {
        service->answer(answer);
        const int before = service->calls();
        // A refresh started before the new answer may still run: read until one has the answer.
        ASSERT_TRUE(eventually([&] {
            share.sources();
            return service->calls() > before;
        }));
        // One more read, after that refresh was seen to finish by starting the next one.
        ASSERT_TRUE(eventually([&] {
            share.sources();
            return service->calls() > before + 1;
        }));
        EXPECT_EQ(share.sources(), kOneDisplay);
    }
}

TEST(ScreenShareCache, ReadDuringARefreshStartsNoOther) {
    auto service = std::make_shared<ScriptedService>();
    service->answer(oneDisplay());
    service->setOpen(false);
    ScreenShare share(service);
    share.sources();
    ASSERT_TRUE(eventually([&] { return service->calls() == 1; }));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(share.sources().empty());
    service->setOpen(true);
    ASSERT_TRUE(eventually([&] { return share.sources() == kOneDisplay; }));
    EXPECT_LE(service->calls(), 2);
}

}  // namespace
}  // namespace quillon
