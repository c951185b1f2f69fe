// The share list's rules and the fitted picture size, on plain records.
#include "sources/screen_share_list.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// A process id passed to build as the caller's own; windows carrying it are left out.
constexpr int32_t kOwnProcess = 4242;

// Builds an on-screen window record at the origin with the given size, layer, number and owning
// process, which defaults to 1 rather than kOwnProcess.
WindowInfo window(std::string app, std::string title, int w, int h, uint32_t number,
                  int32_t layer = 0, int32_t pid = 1) {
    return {std::move(app), "", std::move(title), {0, 0, w, h}, true, layer, number, pid};
}

TEST(ScreenShareList, DisplaysFirstThenOrdinaryWindowsByApplicationNameOrTitle) {
    ShareableContent content;
    // A display without a name is called Screen plus its 1-based place in the list, so 78 and 79
    // become Screen 2 and Screen 3; each label carries the display's own width and height.
    content.displays = {{77, "DP-1", {0, 0, 3840, 2160}}, {78, "", {3840, 0, 1920, 1080}},
                        {79, "", {0, 2160, 1280, 1024}}};
    // Left out below: 14 at 299 wide and 15 at 199 high, while 20 at exactly 300×200 stays; 16 and
    // 22 on a non-zero layer; 17 and 23 of kOwnProcess; 21 with both names blank; and 24, off
    // screen.
    content.windows = {
        window("Terminal", "  make  ", 800, 600, 10),
        window("Firefox", "A page", 1200, 800, 11),
        window("Zed", std::string(60, 'x'), 800, 600, 12),
        window("Firefox", "Another page", 1200, 800, 13),  // after the first Firefox window
        window("Narrow", "x", 299, 500, 14),
        window("Low", "x", 500, 199, 15),
        window("Panel", "x", 1920, 40, 16, 20),
        window("Quillon", "Quillon", 800, 600, 17, 0, kOwnProcess),
        window("", " no class ", 800, 600, 18),  // by its title alone
        window("Émacs", "spaces only", 800, 600, 19),
        window("Blank", " \t ", 300, 200, 20),
        window("", " \t ", 800, 600, 21),  // neither application nor title
        window("", "tooltip", 800, 600, 22, 25),
        window("", "Quillon", 800, 600, 23, 0, kOwnProcess),
    };
    content.windows.push_back(window("", "minimised", 800, 600, 24));
    // Off screen must drop the window even though its size and layer qualify.
    content.windows.back().onScreen = false;
    // Titles are trimmed and cut to 50 characters; an empty application name leaves the title
    // alone, and a blank title leaves the application alone. 'Zed' sorting before 'no class', and
    // 'Émacs' last, shows the names are not compared case-folded.
    const std::vector<VideoSource> expected{
        {"share:display:77", "Screen: DP-1 (3840×2160)"},
        {"share:display:78", "Screen: Screen 2 (1920×1080)"},
        {"share:display:79", "Screen: Screen 3 (1280×1024)"},
        {"share:window:20", "Window: Blank"},
        {"share:window:11", "Window: Firefox — A page"},
        {"share:window:13", "Window: Firefox — Another page"},
        {"share:window:10", "Window: Terminal — make"},
        {"share:window:12", "Window: Zed — " + std::string(50, 'x')},
        {"share:window:18", "Window: no class"},
        {"share:window:19", "Window: Émacs — spaces only"},
    };
    EXPECT_EQ(ScreenShareList::build(content, kOwnProcess), expected);
}

// Sixty two-byte é characters take 120 bytes; the cut keeps 50 characters, 100 bytes, so no
// character is split.
TEST(ScreenShareList, TitlesAreCutByCharactersNotBytes) {
    ShareableContent content;
    std::string title;
    for (int i = 0; i < 60; ++i) title += "é";
    content.windows = {window("App", title, 800, 600, 1)};
    std::string cut;
    for (int i = 0; i < 50; ++i) cut += "é";
    EXPECT_EQ(ScreenShareList::build(content, kOwnProcess).at(0).name, "Window: App — " + cut);
}

// Both spellings of écran compose to the same canonical form and sort after 'fichier'. Window 2's
// title is only a non-breaking and an ideographic space, so it trims to nothing and the
// application name stands alone.
TEST(ScreenShareList, NamesSortInCanonicalFormAndBlankTitlesAreLeftOut) {
    ShareableContent content;
    content.windows = {
        window("e\u0301cran", "decomposed", 800, 600, 1),  // é as e and a combining accent
        window("fichier", "\u00A0\u3000", 800, 600, 2),
        window("\u00E9cran", "composed", 800, 600, 3),
    };
    const std::vector<VideoSource> expected{
        {"share:window:2", "Window: fichier"},
        {"share:window:1", "Window: e\u0301cran — decomposed"},
        {"share:window:3", "Window: \u00E9cran — composed"},
    };
    EXPECT_EQ(ScreenShareList::build(content, kOwnProcess), expected);
}

// A source size and the size fit must return for it.
struct FitCase {
    double width, height;
    int fittedWidth, fittedHeight;
};
// Names each case in test output by its source size.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }


class Fit : public testing::TestWithParam<FitCase> {};

// Worked rows: 2560×1600 scales by 1920/2560 = 0.75 to 1920×1200, and 1281×721 is not enlarged but
// drops to the even 1280×720. A zero or negative side gives 1920×1080, and 1920×1 comes out as
// 1920×2 and 3×3 as 2×2, so no side falls below 2.
TEST_P(Fit, EvenNeverEnlargedLongestSideAtMost1920) {
    const auto [width, height, fittedWidth, fittedHeight] = GetParam();
    EXPECT_EQ(ScreenShareList::fit(width, height), (ScreenShareList::Size{fittedWidth, fittedHeight}));
}

INSTANTIATE_TEST_SUITE_P(Table, Fit,
                         testing::Values(FitCase{3840, 2160, 1920, 1080},
                                         FitCase{2560, 1600, 1920, 1200},
                                         FitCase{1000, 3000, 640, 1920},
                                         FitCase{1281, 721, 1280, 720},
                                         FitCase{0, 500, 1920, 1080},
                                         FitCase{500, -1, 1920, 1080},
                                         FitCase{640, 360, 640, 360},
                                         FitCase{1920, 1, 1920, 2},
                                         FitCase{7680, 2, 1920, 2},
                                         FitCase{3, 3, 2, 2},
                                         FitCase{1e300, 1e300, 1920, 1920}));

}  // namespace
}  // namespace quillon
