// The video monitor search on plain window records.
#include "sources/video_monitors.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// Builds a window record placed at the origin, so only its width and height count for size.
// `number` is what a search result is matched by, and `appID` is the optional bundle id or window
// class.
WindowInfo window(std::string app, std::string title, int w, int h, bool onScreen,
                  uint32_t number, std::string appID = {}) {
    return {std::move(app), std::move(appID), std::move(title), {0, 0, w, h}, onScreen, 0, number, 0};
}

// The problem text when no window looks like any monitor's window.
const std::string kNothingSeen =
    "Quillon can't see a Pro Tools Video window or an Xjadeo window. Is Pro Tools or Xjadeo open "
    "on this computer?";

struct SearchCase {
    const char* what;
    std::vector<WindowInfo> windows;
    // Compared with the chosen window's `number`; the helper gives every case window a number from
    // 1, so 0 can stand for none.
    uint32_t chosen;      // 0: none
    std::string problem;  // when none is chosen; otherwise the chosen monitor's program
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.what; }

class VideoMonitorSearch : public testing::TestWithParam<SearchCase> {};

// A chosen window must come with its monitor and no failure reason. When none is chosen, the
// monitor must be null and the problem text must match exactly.
TEST_P(VideoMonitorSearch, ChoosesOrExplains) {
    const auto result = VideoMonitors::search(GetParam().windows);
    if (GetParam().chosen) {
        ASSERT_TRUE(result.chosen) << result.problem;
        EXPECT_EQ(result.chosen->number, GetParam().chosen);
        ASSERT_NE(result.monitor, nullptr);
        EXPECT_EQ(result.monitor->program, GetParam().problem);
    } else {
        EXPECT_FALSE(result.chosen);
        EXPECT_EQ(result.monitor, nullptr);
        EXPECT_EQ(result.problem, GetParam().problem);
    }
}

// Traces: area decides between on-screen candidates, so 1280x720 (921,600) beats 800x450
// (360,000), and 800x450 against 450x800 ties at 360,000 and keeps the first. A window 159 wide or
// 89 high is rejected outright. "VIDEO" and " xjadeo " still match, so case and surrounding spaces
// do not matter. A window titled xjadeo but classed xterm is not Xjadeo's.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoMonitorSearch,
    testing::Values(
        SearchCase{"no monitor", {window("Terminal", "Video notes", 800, 600, true, 1)}, 0,
                   kNothingSeen},
        SearchCase{"engine off screen",
                   {window("Avid Video Engine", "Engine", 1280, 720, false, 1),
                    window("Pro Tools", "Edit: Film", 1600, 900, true, 2)},
                   0,
                   "Pro Tools' Video window isn't showing. Open it with Window › Video (and keep "
                   "it on screen, not minimised). Windows seen: “Engine” (Avid Video Engine, not "
                   "on screen), “Edit: Film” (Pro Tools)"},
        SearchCase{"no engine, no Video title, untitled",
                   {window("Pro Tools", "", 800, 600, true, 1)}, 0,
                   "No Pro Tools Video window found. Open it with Window › Video. Windows seen: "
                   "“untitled” (Pro Tools)"},
        SearchCase{"by bundle id alone",
                   {window("PT", "Mix", 800, 600, false, 1, "com.avid.ProTools")}, 0,
                   "No Pro Tools Video window found. Open it with Window › Video. Windows seen: "
                   "“Mix” (PT, not on screen)"},
        SearchCase{"minimised Video title is the only candidate",
                   {window("Pro Tools", "Video", 800, 450, false, 7)}, 7, "Pro Tools"},
        SearchCase{"on-screen engine beats a hidden Video title",
                   {window("Pro Tools", "VIDEO", 1920, 1080, false, 1),
                    window("Avid Video Engine", "Engine", 640, 360, true, 2)},
                   2, "Pro Tools"},
        SearchCase{"larger of two on screen",
                   {window("Pro Tools", "Video 1", 800, 450, true, 1),
                    window("Pro Tools", "Video 2", 1280, 720, true, 2)},
                   2, "Pro Tools"},
        SearchCase{"equal area keeps the first",
                   {window("Pro Tools", "Video 1", 800, 450, true, 1),
                    window("Pro Tools", "Video 2", 450, 800, true, 2)},
                   1, "Pro Tools"},
        SearchCase{"too narrow and too low are no monitor's windows",
                   {window("Pro Tools", "Video", 159, 500, true, 1),
                    window("", "xjadeo", 500, 89, true, 2)},
                   0, kNothingSeen},
        SearchCase{"a window titled Video without an application",
                   {window("", "Video", 800, 600, true, 1)}, 0, kNothingSeen},
        SearchCase{"Xjadeo's window without a class, by its title",
                   {window("", " xjadeo ", 640, 360, true, 3)}, 3, "Xjadeo"},
        SearchCase{"Xjadeo's window by its class",
                   {window("xjadeo", "clip.mp4", 640, 360, true, 4, "xjadeo")}, 4, "Xjadeo"},
        SearchCase{"another program's window titled xjadeo is not Xjadeo's",
                   {window("Terminal", "xjadeo", 800, 600, true, 1, "xterm")}, 0, kNothingSeen},
        SearchCase{"Xjadeo off screen",
                   {window("", "xjadeo", 640, 360, false, 5)}, 0,
                   "Xjadeo's window isn't showing. Keep it on screen, not minimised. Windows "
                   "seen: “xjadeo” (Xjadeo, not on screen)"},
        SearchCase{"an Xjadeo window on screen beats a hidden Pro Tools Video window",
                   {window("Pro Tools", "Video", 1920, 1080, false, 1),
                    window("", "xjadeo", 640, 360, true, 2)},
                   2, "Xjadeo"},
        SearchCase{"the larger of Pro Tools and Xjadeo on screen",
                   {window("", "xjadeo", 640, 360, true, 1),
                    window("Pro Tools", "Video", 1280, 720, true, 2)},
                   2, "Pro Tools"},
        SearchCase{"no candidate: the first monitor seen explains",
                   {window("", "xjadeo", 640, 360, false, 1),
                    window("Pro Tools", "Mix", 1280, 720, true, 2)},
                   0,
                   "Xjadeo's window isn't showing. Keep it on screen, not minimised. Windows "
                   "seen: “xjadeo” (Xjadeo, not on screen)"}),
    [](const auto& info) {
        // gtest parameter names must be alphanumeric or underscore, so spaces and punctuation in
        // `what` become '_'. The unsigned-char cast keeps `isalnum` defined for bytes above 127.
        std::string name = info.param.what;
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// `capturing` quotes the title exactly, spaces included, and falls back to "Pro Tools' Video
// window" when the title is blank. `describe` shows an empty title as “untitled” and adds "not on
// screen" for a hidden window.
TEST(VideoMonitorTexts, CapturingQuotesTheTitleOrNamesTheWindow) {
    const VideoMonitor& proTools = VideoMonitors::table()[0];
    const VideoMonitor& xjadeo = VideoMonitors::table()[1];
    EXPECT_EQ(VideoMonitors::capturing(window("Pro Tools", "  Video ", 800, 600, true, 1), proTools),
              "Capturing “  Video ” · press play in Pro Tools if the picture is still");
    EXPECT_EQ(VideoMonitors::capturing(window("Pro Tools", "  ", 800, 600, true, 1), proTools),
              "Capturing Pro Tools' Video window · press play in Pro Tools if the picture is still");
    EXPECT_EQ(VideoMonitors::capturing(window("", "xjadeo", 640, 360, true, 1), xjadeo),
              "Capturing “xjadeo” · start playback in the program that drives Xjadeo if the "
              "picture is still");
    EXPECT_EQ(VideoMonitors::describe(window("xjadeo", "", 800, 600, false, 1), xjadeo),
              "“untitled” (xjadeo, not on screen)");
}

}  // namespace
}  // namespace quillon
