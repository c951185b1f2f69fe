#include "encode/preset_chooser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

constexpr double kInterval = 16'667;  // µs: 60 pictures a second

// A stretch of pictures that each took `encodeShare` of the interval.
struct Stretch {
    double seconds;
    double encodeShare;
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

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class PresetChoice : public ::testing::TestWithParam<Case> {};

TEST_P(PresetChoice, FollowsTheEncodeTimeWithHysteresis) {
    PresetChooser chooser;
    EXPECT_EQ(chooser.preset(), "superfast");
    std::vector<Switch> switches;
    int64_t pts = 0;
    for (const auto& stretch : GetParam().stretches) {
        const auto pictures = int(stretch.seconds * 1e6 / kInterval);
        for (int i = 0; i < pictures; ++i) {
            pts += int64_t(kInterval);
            if (const auto preset = chooser.note(pts, stretch.encodeShare * kInterval, kInterval)) {
                EXPECT_EQ(*preset, chooser.preset());
                // The window that decided it, as measurements report it: past the threshold.
                const PresetChooser::Window window = chooser.lastSwitchWindow();
                EXPECT_EQ(window.intervalMicros, kInterval);
                if (*preset == PresetChooser::kFast)
                    EXPECT_GE(window.encodeMicros, PresetChooser::kDownAt * kInterval);
                else
                    EXPECT_LT(window.encodeMicros * PresetChooser::kRichCost, PresetChooser::kUpBelow * kInterval);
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
        Case{"KeepsUpAtSuperfast", {{30, 0.7}}, {}},
        // The window of 30 pictures (0.5 s) fills before the mean counts.
        Case{"StepsDownOnceTheMeanNearsTheInterval", {{1, 0.5}, {5, 0.85}}, {{1.4, "ultrafast"}}},
        Case{"StepsDownAtOnceFromTheStart", {{5, 0.9}}, {{0.5, "ultrafast"}}},
        // ultrafast at 0.3 of the interval would be about 0.54 at superfast: room enough, once
        // it has lasted 10 s.
        Case{"StepsUpAfterTenSecondsOfMargin",
             {{1, 0.9}, {20, 0.3}},
             {{0.5, "ultrafast"}, {11.4, "superfast"}}},
        // A margin that breaks off starts counting again.
        Case{"AMarginMustLastUnbroken",
             {{1, 0.9}, {8, 0.3}, {1, 0.6}, {8, 0.3}, {5, 0.3}},
             {{0.5, "ultrafast"}, {20.4, "superfast"}}},
        Case{"ModestMarginKeepsUltrafast", {{1, 0.9}, {30, 0.4}}, {{0.5, "ultrafast"}}},
        // Back up, then too slow again: the step down waits for 10 s since the last switch.
        Case{"SwitchesAtMostOnceInTenSeconds",
             {{1, 0.9}, {11, 0.3}, {15, 0.95}},
             {{0.5, "ultrafast"}, {11.4, "superfast"}, {21.4, "ultrafast"}}}),
    caseName);

}  // namespace
}  // namespace quillon
