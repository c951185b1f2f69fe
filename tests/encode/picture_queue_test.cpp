#include "encode/picture_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kInterval = std::chrono::milliseconds(16);

// One arrival: when, relative to the first, and whether a keyframe was asked for just before.
struct Arrival {
    int atMillis;
    bool keyframeRequested = false;
};

struct Waiting {
    double sampleIndex;
    bool keyframe;
    bool operator==(const Waiting&) const = default;
};

void PrintTo(const Waiting& w, std::ostream* out) { *out << w.sampleIndex << (w.keyframe ? " (key)" : ""); }

struct Case {
    const char* name;
    bool starting;
    std::vector<Arrival> arrivals;  // picture i carries sample index i
    std::vector<Waiting> waiting;   // what the encoder's thread then takes, in order
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class PictureQueueTest : public ::testing::TestWithParam<Case> {};

TEST_P(PictureQueueTest, KeepsWhatTheEncoderShouldTake) {
    PictureQueue queue(kInterval);
    queue.setStarting(GetParam().starting);
    const auto start = Clock::now();
    double index = 0;
    for (const Arrival& arrival : GetParam().arrivals) {
        if (arrival.keyframeRequested) queue.requestKeyframe();
        queue.push({PixelBufferRef(), 0, index++}, start + std::chrono::milliseconds(arrival.atMillis));
    }
    std::vector<Waiting> waiting;
    while (!queue.empty()) {
        const PictureQueue::Item item = queue.pop();
        waiting.push_back({item.sampleIndex, item.keyframe});
    }
    EXPECT_EQ(waiting, GetParam().waiting);
}

INSTANTIATE_TEST_SUITE_P(
    PictureQueue, PictureQueueTest,
    ::testing::Values(
        // Running: every picture waits its turn until the queue is full; the first is a keyframe.
        Case{"RunningKeepsEachPictureUntilFull",
             false,
             {{0}, {16}, {33}, {50}, {66}},
             {{0, true}, {1, false}, {2, false}, {3, false}}},
        // A keyframe asked of a dropped picture is wanted of the next one that fits.
        Case{"ADroppedPictureLeavesItsKeyframeWanted",
             false,
             {{0}, {1}, {2}, {3}, {4, true}},
             {{0, true}, {1, false}, {2, false}, {3, false}}},
        // Starting: once the oldest waiting picture has waited an interval, the newcomer takes
        // the place of all that wait, and with it the first picture's keyframe.
        Case{"StartingKeepsTheNewest", true, {{0}, {16}, {33}, {50}}, {{3, true}}},
        // A burst within one interval is not stale: it waits, as when running.
        Case{"StartingKeepsABurst", true, {{0}, {1}, {2}}, {{0, true}, {1, false}, {2, false}}},
        Case{"StartingReplacesABurstOnceStale", true, {{0}, {1}, {2}, {20}}, {{3, true}}},
        // Pictures come faster than the rate the encoder was built for: the oldest sets the pace.
        Case{"StartingWithPicturesTwiceAsFrequent", true, {{0}, {8}, {16}, {24}, {32}}, {{4, true}}},
        Case{"StartingCarriesARequestedKeyframe",
             true,
             {{0}, {16}, {17, true}, {40}, {41}},
             {{3, true}, {4, false}}}),
    caseName);

}  // namespace
}  // namespace quillon
