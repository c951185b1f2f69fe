#include "encode/video_encoder.h"

#include "frame_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quillon {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int64_t kBitrate = 2'000'000;
constexpr double kFeedSeconds = 10;
constexpr double kKeyframeInterval = 4;

// Pictures that need more bits than any budget here, so the rate control alone sets the size.
void drawNoise(const PixelBuffer& picture, uint64_t seed) {
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i < 2; ++i) {
        const Plane& plane = picture.plane(i);
        const int rows = i == 0 ? picture.height() : (picture.height() + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            uint8_t* line = plane.data + size_t(row) * plane.bytesPerRow;
            for (size_t x = 0; x + 8 <= plane.bytesPerRow; x += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                // Noise of a quarter of the range, which the codec can still fit into its budget.
                const uint64_t samples = (state & 0x3f3f3f3f3f3f3f3full) + 0x6060606060606060ull;
                std::memcpy(line + x, &samples, 8);
            }
        }
    }
}

struct Feed {
    std::string name;
    double declaredFps;
    // Capture times in seconds, from 0 up to kFeedSeconds.
    std::vector<double> (*times)();
};
void PrintTo(const Feed& feed, std::ostream* os) { *os << feed.name; }

std::vector<double> everyInterval(double interval) {
    std::vector<double> times;
    for (int i = 0; i * interval < kFeedSeconds; ++i) times.push_back(i * interval);
    return times;
}

// Between 5 and 250 ms apart, as a window source sends changed pictures only.
std::vector<double> irregular() {
    std::vector<double> times;
    uint32_t state = 12345;
    for (double t = 0; t < kFeedSeconds;) {
        times.push_back(t);
        state = state * 1'103'515'245u + 12'345u;
        t += 0.005 + double(state >> 16 & 0xff) / 255 * 0.245;
    }
    return times;
}

class EncoderTiming : public testing::TestWithParam<Feed> {};

TEST_P(EncoderTiming, RateCeilingAndKeyframesFollowCaptureTime) {
    const Feed& feed = GetParam();
    auto encoder = VideoEncoder::make(kWidth, kHeight, kBitrate, feed.declaredFps);
    FrameCollector collector;
    encoder->onEncoded = collector.sink();
    auto pool = PixelBufferPool::make(kWidth, kHeight, PixelFormat::nv12);
    const auto times = feed.times();
    for (size_t i = 0; i < times.size(); ++i) {
        auto picture = pool->draw();
        drawNoise(*picture, i);
        // The capture time comes back as the sample index; one picture at a time keeps the
        // encoder's queue from dropping any.
        encoder->encode(picture, uint64_t(std::llround(times[i] * 1e9)), times[i]);
        ASSERT_TRUE(collector.waitFor(i + 1));
    }
    encoder->invalidate();
    const auto frames = collector.frames();
    ASSERT_EQ(frames.size(), times.size());

    double bits = 0;
    double lastKeyframe = -kKeyframeInterval;
    for (const auto& frame : frames) {
        bits += 8.0 * double(frame.data.size());
        // Sooner is allowed (a new stream starts with one); later is not.
        if (frame.sampleIndex - lastKeyframe >= kKeyframeInterval - 1e-9) {
            EXPECT_TRUE(frame.keyframe) << "picture at " << frame.sampleIndex << " s, last keyframe at " << lastKeyframe << " s";
        }
        if (frame.keyframe) lastKeyframe = frame.sampleIndex;
    }
    EXPECT_NEAR(bits / kFeedSeconds, double(kBitrate), 0.1 * double(kBitrate));

    // No one second of capture time carries more than 2.5 times the average rate.
    double worstWindow = 0;
    for (size_t first = 0; first < frames.size(); ++first) {
        double windowBits = 0;
        for (size_t i = first; i < frames.size() && times[i] < times[first] + 1; ++i) {
            windowBits += 8.0 * double(frames[i].data.size());
        }
        worstWindow = std::max(worstWindow, windowBits);
    }
    EXPECT_LE(worstWindow, 2.5 * double(kBitrate));
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, EncoderTiming,
    testing::Values(Feed{"Declared30Fed30", 30, [] { return everyInterval(1.0 / 30); }},
                    Feed{"Declared30Fed60", 30, [] { return everyInterval(1.0 / 60); }},
                    Feed{"Declared30Fed10", 30, [] { return everyInterval(1.0 / 10); }},
                    Feed{"Declared60Fed30", 60, [] { return everyInterval(1.0 / 30); }},
                    Feed{"Declared30Irregular", 30, irregular}),
    [](const testing::TestParamInfo<Feed>& info) { return info.param.name; });

}  // namespace
}  // namespace quillon
