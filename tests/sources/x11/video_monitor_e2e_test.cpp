// From end to end with the real Xjadeo on the test run's X server: its window has no class and
// no process id, only the title "xjadeo". A first launch with nothing chosen finds it, sends it
// with screen timing to quillon-probe, and sends nothing while its film holds still.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/desktop_sources.h"
#include "sources/x11/x11_windows.h"
#include "tests/support/fixture_window.h"
#include "tests/support/probed_model.h"
#include "xjadeo_process.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using VideoMonitorEndToEnd = ProbedModel;

// Moves the film on as a running timecode would, a frame every 40 ms, until it goes.
class Playing {
public:
    explicit Playing(XjadeoProcess& xjadeo)
        : thread_([this, &xjadeo] {
              for (int frame = 1; !stop_; ++frame) {
                  xjadeo.seek(frame % 100);
                  std::this_thread::sleep_for(milliseconds(40));
              }
          }) {}
    ~Playing() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(VideoMonitorEndToEnd, FirstLaunchFindsXjadeoSendsItWithScreenTimingAndHoldsWhilePaused) {
    QUILLON_REQUIRE_X_SERVER();
    TempDir dir;
    XjadeoProcess xjadeo(makeTimecodeClip(dir.path()));
    auto service = makeX11ScreenCaptureService();
    DesktopSources desktop(loop, service);
    launch(nullptr, [&](QuillonModel::Dependencies& deps) {
        deps.pictureCatalogue = [&] { return desktop.catalogue(); };
        deps.sources = desktop.factories();
    });

    // Nothing was chosen: the first entry is taken, and it finds Xjadeo's window.
    EXPECT_EQ(model->deviceID(), "screen:protools-video");
    ASSERT_NE(model->capture(), nullptr);
    ASSERT_TRUE(tickUntil([&] { return model->capture()->stats().frames > 0; }))
        << model->capture()->status();
    EXPECT_EQ(model->capture()->deviceName(), "Xjadeo video monitor");
    EXPECT_TRUE(tickUntil([&] {
        return model->devices().at(0).name == "Xjadeo video monitor (screen capture)";
    })) << model->devices().at(0).name;

    Probed probed;
    {
        Playing playing(xjadeo);
        probed = probe(10, 20);
    }
    const H264Decoder::Picture* first = firstPicture(probed);
    ASSERT_NE(first, nullptr);
    const auto summary = nlohmann::json::parse(probed.result.out);
    EXPECT_EQ(summary["screenTiming"], true);
    EXPECT_EQ(summary["sourceName"], "Xjadeo video monitor");
    // 640 x 360 fills 1920 x 1080 exactly. The test pattern's colours span the luma range, and
    // the timecode's box is black at the top left.
    ASSERT_EQ(first->width, 1920);
    ASSERT_EQ(first->height, 1080);
    const auto [darkest, brightest] = std::minmax_element(first->luma.begin(), first->luma.end());
    EXPECT_LT(int(*darkest), 40);
    EXPECT_GT(int(*brightest), 180);
    EXPECT_LT(int(first->luma[size_t(90) * 1920 + 90]), 40) << "the timecode's box";

    // Paused: Xjadeo is told to show the frame it shows, again and again, and nothing more is
    // delivered.
    xjadeo.seek(50);
    std::this_thread::sleep_for(milliseconds(500));
    const int64_t held = model->capture()->stats().frames;
    for (int i = 0; i < 30; ++i) {
        xjadeo.seek(50);
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_EQ(model->capture()->stats().frames, held);
    EXPECT_EQ(model->capture()->status(), "");
}

}  // namespace
}  // namespace quillon
