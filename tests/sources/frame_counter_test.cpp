/*
 * Tests FrameCounter, which takes a picture, a capture host time and an optional arrival time
 * through note(), and reports Stats. The rate counts arrivals in a five-second window that ends at
 * the latest arrival. The window is trimmed only when a picture is noted. The parameterised cases
 * build arrival lists with every(), join them with operator+, and check fps. The other tests check
 * size, frame count and last host time, and that without an arrival the rate follows when note()
 * runs rather than the capture time.
 */
#include "sources/frame_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

// Arrival times from `from` (inclusive) up to `to` (exclusive) at `rate` pictures a second.
std::vector<double> every(double rate, double from, double to) {
    std::vector<double> times;
    // The 1e-9 slack keeps `to` itself out even when rounding lands a hair below it. For example,
    // every(30, 100, 106) gives 180 times, the last near 105.967.
    for (int i = 0; from + i / rate < to - 1e-9; ++i) times.push_back(from + i / rate);
    return times;
}

// a is taken by value, so the operands stay unchanged and b's times follow a's.
std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RateCase {
    std::string name;
    std::vector<double> arrivals;
    double fps;
};
// Gives each case its name in test output and in the generated test names.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class FrameCounterRate : public testing::TestWithParam<RateCase> {};

TEST_P(FrameCounterRate, ComputesFpsOverTheLastFiveSeconds) {
    auto pool = PixelBufferPool::make(64, 48, PixelFormat::nv12);
    auto picture = pool->draw();
    FrameCounter counter;
    // Every picture carries host time 1, so only the arrival times can drive the rate.
    for (double arrival : GetParam().arrivals) counter.note(*picture, 1, arrival);
    EXPECT_NEAR(counter.stats().fps, GetParam().fps, 1e-6);
}

// The expected rates match intervals over the span inside the window. At 30 fps for six seconds,
// 151 arrivals fall in the last five seconds, so 150 intervals over 5 s give 30. The pair {0.5,
// 5.5} gives 1/5, while 5.5001 pushes 0.5 out and leaves one arrival, so 0. {10, 10.1} gives one
// interval over 0.1 s, so 10.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, FrameCounterRate,
    testing::Values(RateCase{"Nothing", {}, 0}, RateCase{"OnePicture", {12.5}, 0},
                    RateCase{"EveryThirtiethForSixSeconds", every(30, 100, 106), 30},
                    RateCase{"TwoAtTheSameTime", {7, 7}, 0},
                    RateCase{"ExactlyFiveSecondsOldIsKept", {0.5, 5.5}, 1 / 5.0},
                    RateCase{"LaterThanFiveSecondsIsRemoved", {0.5, 5.5001}, 0},
                    // Only the last five seconds count: 30 fps after 10 fps, not a blend of both.
                    RateCase{"OlderRateLeavesTheWindow", every(10, 0, 3) + every(30, 3, 9), 30},
                    RateCase{"PauseOverFiveSecondsLeavesZero",
                             every(30, 0, 2) + std::vector<double>{10}, 0},
                    RateCase{"PictureAfterThePauseCountsAgain",
                             every(30, 0, 2) + std::vector<double>{10, 10.1}, 10}),
    [](const auto& info) { return info.param.name; });

TEST(FrameCounter, StatsOfNothingAreZero) {
    FrameCounter counter;
    // A counter that never saw a picture must compare equal to a default Stats.
    EXPECT_EQ(counter.stats(), Stats{});
}

TEST(FrameCounter, KeepsSizeCountAndHostOfTheLastPicture) {
    auto small = PixelBufferPool::make(64, 48, PixelFormat::nv12)->draw();
    auto large = PixelBufferPool::make(1920, 1080, PixelFormat::bgra)->draw();
    FrameCounter counter;
    counter.note(*small, 1000, 1.0);
    counter.note(*large, 2000, 1.5);
    const Stats stats = counter.stats();
    // Size comes from the last picture noted, not the first.
    EXPECT_EQ(stats.width, 1920);
    EXPECT_EQ(stats.height, 1080);
    EXPECT_EQ(stats.frames, 2);
    EXPECT_EQ(stats.dropped, 0);
    EXPECT_EQ(stats.lastHost, 2000u);
    // Two arrivals half a second apart: one interval over 0.5 s gives 2.
    EXPECT_DOUBLE_EQ(stats.fps, 2.0);
}

TEST(FrameCounter, RateKeepsItsValueWhileNothingArrives) {
    auto picture = PixelBufferPool::make(16, 16, PixelFormat::nv12)->draw();
    FrameCounter counter;
    // 50 arrivals from 0 to 1.96: 49 intervals over 1.96 s give 25.
    for (double arrival : every(25, 0, 2)) counter.note(*picture, 5, arrival);
    const double before = counter.stats().fps;
    EXPECT_NEAR(before, 25, 1e-6);
    // The window is trimmed only by a new picture, whatever the clock says now.
    EXPECT_EQ(counter.stats().fps, before);
}

TEST(FrameCounter, ArrivalComesFromTheHostClockNotTheCaptureTime) {
    auto picture = PixelBufferPool::make(16, 16, PixelFormat::nv12)->draw();
    FrameCounter counter;
    // Capture times ten seconds apart, noted back to back: a rate from them would read 0.1.
    const uint64_t tenSeconds = 10'000'000'000;
    // No arrival time is given here, so the counter supplies one itself.
    counter.note(*picture, 1);
    counter.note(*picture, 1 + tenSeconds);
    const Stats stats = counter.stats();
    EXPECT_EQ(stats.frames, 2);
    EXPECT_EQ(stats.lastHost, 1 + tenSeconds);
    // The two notes run back to back, so the rate is far above the 0.1 that the host times would
    // imply.
    EXPECT_GT(stats.fps, 1);
}

}  // namespace
}  // namespace quillon
