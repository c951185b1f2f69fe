// The Pro Tools window search on plain window records.
#include "sources/x11/pro_tools_window.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// Every window sits at the origin with size w by h; number is what each case's chosen is compared
// with, and appID stays empty unless a case gives it.
WindowInfo window(std::string app, std::string title, int w, int h, bool onScreen,
                  uint32_t number, std::string appID = {}) {
    return {std::move(app), std::move(appID), std::move(title), {0, 0, w, h}, onScreen, 0, number, 0};
}

// chosen 0 expects no window, and then result.problem must equal problem exactly; when a window is
// expected, problem is left empty and not checked.
struct SearchCase {
    const char* what;
    std::vector<WindowInfo> windows;
    uint32_t chosen;      // 0: none
    std::string problem;  // when none is chosen
};
// Makes gtest print only the case's description for a failing parameter.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.what; }

class ProToolsSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(ProToolsSearch, ChoosesOrExplains) {
    const auto result = ProToolsWindow::search(GetParam().windows);
    if (GetParam().chosen) {
        // ASSERT stops the test before chosen is dereferenced when it is empty, and the failure
        // shows the search's own explanation.
        ASSERT_TRUE(result.chosen) << result.problem;
        EXPECT_EQ(result.chosen->number, GetParam().chosen);
    } else {
        EXPECT_FALSE(result.chosen);
        EXPECT_EQ(result.problem, GetParam().problem);
    }
}

// Areas decide the ties: 800x450 = 360000 loses to 1280x720 = 921600, and 450x800 is also 360000,
// so the first window is kept. Windows 159 wide or 89 high are rejected, giving the same text as
// no windows at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProToolsSearch,
    testing::Values(
        SearchCase{"no Pro Tools", {window("Terminal", "Video notes", 800, 600, true, 1)}, 0,
                   "Quillon can't see any Pro Tools windows. Is Pro Tools open on this Mac?"},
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
                   {window("Pro Tools", "Video", 800, 450, false, 7)}, 7, ""},
        SearchCase{"on-screen engine beats a hidden Video title",
                   {window("Pro Tools", "VIDEO", 1920, 1080, false, 1),
                    window("Avid Video Engine", "Engine", 640, 360, true, 2)},
                   2, ""},
        SearchCase{"larger of two on screen",
                   {window("Pro Tools", "Video 1", 800, 450, true, 1),
                    window("Pro Tools", "Video 2", 1280, 720, true, 2)},
                   2, ""},
        SearchCase{"equal area keeps the first",
                   {window("Pro Tools", "Video 1", 800, 450, true, 1),
                    window("Pro Tools", "Video 2", 450, 800, true, 2)},
                   1, ""},
        SearchCase{"too narrow and too low are not Pro Tools windows",
                   {window("Pro Tools", "Video", 159, 500, true, 1),
                    window("Pro Tools", "Video", 500, 89, true, 2)},
                   0, "Quillon can't see any Pro Tools windows. Is Pro Tools open on this Mac?"},
        SearchCase{"a window without an application",
                   {window("", "Video", 800, 600, true, 1)}, 0,
                   "Quillon can't see any Pro Tools windows. Is Pro Tools open on this Mac?"}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in test names, so "equal area keeps
        // the first" becomes "equal_area_keeps_the_first"; each description must stay unique after
        // this mapping.
        std::string name = info.param.what;
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// The title is quoted with its spaces intact; a title made only of spaces falls back to a generic
// name; describe writes "untitled" and "?" for an empty title and an empty application.
TEST(ProToolsWindowTexts, CapturingQuotesTheTitleOrNamesTheWindow) {
    EXPECT_EQ(ProToolsWindow::capturing(window("Pro Tools", "  Video ", 800, 600, true, 1)),
              "Capturing “  Video ” · press play in Pro Tools if the picture is still");
    EXPECT_EQ(ProToolsWindow::capturing(window("Pro Tools", "  ", 800, 600, true, 1)),
              "Capturing Pro Tools' Video window · press play in Pro Tools if the picture is still");
    EXPECT_EQ(ProToolsWindow::describe(window("", "", 800, 600, false, 1)),
              "“untitled” (?, not on screen)");
}

}  // namespace
}  // namespace quillon
