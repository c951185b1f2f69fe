#include "sound/arrival_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace quillon {
namespace {

constexpr double kRate = 48000;
constexpr uint64_t kFragment = 480;         // frames, 10 ms
constexpr uint64_t kStart = 5'000'000'000;  // host ticks (ns) of the stream's first frame
constexpr int kArrivals = 2000;             // 20 s of sound

struct ClockCase {
    const char* name;
    // How late fragment i arrives after its last frame was captured, in ns.
    std::function<int64_t(int i, std::mt19937& random)> delay;
    double ppm;  // how much faster than the host clock the sound's clock runs
    // The errors allowed, stamp minus truth, in ns.
    double earliest;
    double latest;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ArrivalClockTest : public ::testing::TestWithParam<ClockCase> {};

// On a steady clock the stamps are never earlier than the truth (data cannot arrive before it
// was captured), and later by no more than the most prompt arrival of the last second; a
// drifting clock is followed within what it drifts over the window.
TEST_P(ArrivalClockTest, StampsFollowTheMostPromptArrivals) {
    const ClockCase& c = GetParam();
    std::mt19937 random(17);
    ArrivalClock clock(kRate);
    const double nanosPerFrame = 1e9 / kRate / (1 + c.ppm * 1e-6);
    double earliest = 0;
    double latest = 0;
    for (int i = 0; i < kArrivals; ++i) {
        const uint64_t end = uint64_t(i + 1) * kFragment;
        const double captured = double(kStart) + double(end) * nanosPerFrame;
        clock.arrived(uint64_t(captured + double(c.delay(i, random))), end);
        if (i < ArrivalClock::kHalfWindow * 2) continue;  // the first window settles
        const uint64_t first = uint64_t(i) * kFragment;
        const double error =
            double(clock.timeOf(first)) - (double(kStart) + double(first) * nanosPerFrame);
        earliest = std::min(earliest, error);
        latest = std::max(latest, error);
    }
    EXPECT_GE(earliest, c.earliest);
    EXPECT_LE(latest, c.latest);
}

std::uniform_int_distribution<int64_t> late(int64_t fromMs, int64_t toMs) {
    return std::uniform_int_distribution<int64_t>(fromMs * 1'000'000, toMs * 1'000'000);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, ArrivalClockTest,
    ::testing::Values(
        ClockCase{"Prompt", [](int, std::mt19937&) { return int64_t(0); }, 0, -1000, 1000},
        // Jitter up to 30 ms, with one prompt arrival every so often: the stamps stay exact.
        ClockCase{"Jittery",
                  [](int i, std::mt19937& r) { return i % 37 == 0 ? 0 : late(0, 30)(r); }, 0, -1000,
                  1000},
        // A loaded machine: nearly every fragment 20 to 80 ms late, one in 90 within 1 ms.
        ClockCase{
            "Loaded",
            [](int i, std::mt19937& r) { return i % 90 == 0 ? late(0, 1)(r) : late(20, 80)(r); }, 0,
            -1000, 1'000'000},
        // A sound card's clock 200 ppm slow or fast is followed within what it drifts in the
        // two seconds of the window: its stamps run early, never late.
        ClockCase{"Slow", [](int, std::mt19937&) { return int64_t(0); }, -200, -500'000, 1000},
        ClockCase{"Fast", [](int, std::mt19937&) { return int64_t(0); }, 200, -5000, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
