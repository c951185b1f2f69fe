#include "encode/preset_chooser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

constexpr double kInterval = 16'667;  // µs: 60 pictures a second

// A stretch of pictures that each took `encodeShare` of the interval, except every `slowEvery`th,
// which took `slowShare` of it (a keyframe and what follows it, a busy moment).
struct Stretch {
    double seconds;
    double encodeShare;
    int slowEvery = 0;
    double slowShare = 0;
};

struct Switch {
    double atSeconds;  // capture time of the picture that asked for it
    std::string preset;
    bool operator==(const Switch&) const = default;
};

void PrintTo(const Switch& s, std::ostream* out) { *out << s.preset << " at " << s.atSeconds << " s"; }

struct Case {
    const char* name;
    std::vector<Stretch> stretches;
    std::vector<Switch> switches;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class PresetChoice : public ::testing::TestWithParam<Case> {};

TEST_P(PresetChoice, FollowsTheEncodeTimesWithHysteresis) {
    PresetChooser chooser;
    EXPECT_EQ(chooser.preset(), "ultrafast");
    std::vector<Switch> switches;
    int64_t pts = 0;
    for (const auto& stretch : GetParam().stretches) {
        const auto pictures = int(stretch.seconds * 1e6 / kInterval);
        for (int i = 1; i <= pictures; ++i) {
            pts += int64_t(kInterval);
            const bool slow = stretch.slowEvery > 0 && i % stretch.slowEvery == 0;
            const double share = slow ? stretch.slowShare : stretch.encodeShare;
            if (const auto preset = chooser.note(pts, share * kInterval, kInterval)) {
                EXPECT_EQ(*preset, chooser.preset());
                // The window that decided it, as measurements report it: past a threshold.
                const PresetChooser::Window window = chooser.lastSwitchWindow();
                EXPECT_EQ(window.intervalMicros, kInterval);
                if (*preset == PresetChooser::kFast) {
                    EXPECT_TRUE(window.encodeMicros >= PresetChooser::kDownAt * kInterval ||
                                window.slowEncodeMicros >= kInterval);
                } else {
                    EXPECT_LT(window.encodeMicros * PresetChooser::kRichCost, PresetChooser::kUpBelow * kInterval);
                    EXPECT_LT(window.slowEncodeMicros * PresetChooser::kRichCost, PresetChooser::kDownAt * kInterval);
                }
                // Rounded to a tenth of a second.
                switches.push_back({double(pts / 100'000) / 10, std::string(*preset)});
            }
        }
    }
    EXPECT_EQ(switches, GetParam().switches);
}

INSTANTIATE_TEST_SUITE_P(
    PresetChooser, PresetChoice,
    ::testing::Values(
        // ultrafast at 0.4 of the interval would be about 0.72 at superfast: too little room.
        Case{"ModestMarginKeepsUltrafast", {{30, 0.4}}, {}},
        // The first window of 30 pictures fills at 0.5 s; its margin must then last 5 s.
        Case{"StepsUpOnceTheStartShowedMargin", {{20, 0.3}}, {{5.5, "superfast"}}},
        // Room on average, but five slow pictures a window would be too slow at superfast.
        Case{"SlowPicturesKeepUltrafast", {{20, 0.25, 6, 0.5}}, {}},
        // A margin that breaks off (four pictures at 0.6 in a window) starts counting again once
        // the window is clear of them, at 4.45 s.
        Case{"AMarginMustLastUnbroken", {{3, 0.3}, {1, 0.6}, {10, 0.3}}, {{9.4, "superfast"}}},
        Case{"KeepsSuperfastWhileItKeepsUp", {{6, 0.3}, {30, 0.7, 10, 1.5}}, {{5.5, "superfast"}}},
        // Down when the mean nears the interval: at 0.85 after 0.7, 20 pictures in.
        Case{"StepsDownOnceTheMeanNearsTheInterval",
             {{6, 0.3}, {10, 0.7}, {5, 0.85}},
             {{5.5, "superfast"}, {16.3, "ultrafast"}}},
        // Down when a fourth picture within 30 takes the whole interval, though the mean is low.
        Case{"StepsDownOnSlowPictures",
             {{6, 0.3}, {10, 0.5}, {5, 0.5, 6, 1.2}},
             {{5.5, "superfast"}, {16.3, "ultrafast"}}},
        // No two switches within 10 s; after a step down the margin must last 10 s (from 17.45 s,
        // when at most three slow pictures are left in the window).
        Case{"SwitchesAtMostOnceInTenSecondsAndComesBackSlowly",
             {{6, 0.3}, {11, 0.95}, {21, 0.3}},
             {{5.5, "superfast"}, {15.5, "ultrafast"}, {27.4, "superfast"}}}),
    caseName);

}  // namespace
}  // namespace quillon
