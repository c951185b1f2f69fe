/*
 * Drives a QuillonPipeline directly, with a loopback server and RecordingEncoders noting each
 * encoder built and the keyframe flag of each picture it encodes. The tests check when an encoder
 * is built, with which size, rate, bitrate and colour, when a new one replaces it, and which
 * pictures come out as keyframes. Encoding can finish after `frame` returns, so tests that count
 * encoded pictures poll with `eventually`.
 */
#include "model/quillon_pipeline.h"

#include "base/app_error.h"
#include "recording_encoders.h"
#include "tests/support/synthetic_pattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillon {
namespace {

using namespace std::chrono_literals;

// Each call makes its own pool of the given size and draws the pattern chosen by `index`.
PixelBufferRef picture(int width, int height, int64_t index = 0) {
    auto pool = PixelBufferPool::make(width, height, PixelFormat::nv12);
    auto buffer = pool->draw();
    drawSyntheticPattern(*buffer, index);
    return buffer;
}

// Polls 500 times 10 ms apart, about five seconds, then checks once more so a last-moment success
// still counts.
template <typename F>
bool eventually(F condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

class PipelineTest : public ::testing::Test {
protected:
    std::shared_ptr<QuillonServer> server =
        std::make_shared<QuillonServer>(nullptr, "Pipeline", QuillonServer::Reach::loopback);
    RecordingEncoders encoders;
    std::shared_ptr<QuillonPipeline> pipeline = QuillonPipeline::make(server, encoders.factory());
    uint64_t host = 1'000'000'000;

    // Each call moves the host timestamp on by 33,000,000, so successive pictures never share a
    // timestamp.
    void feed(int width, int height, double fps = 30) {
        pipeline->frame(picture(width, height), host, fps);
        host += 33'000'000;
    }
};

TEST_F(PipelineTest, InactivePicturesBuildNoEncoder) {
    feed(320, 240);
    // `keyframeRequest` returns a callable; calling it while no encoder exists must not throw or
    // build one.
    pipeline->keyframeRequest()();  // no encoder: nothing happens
    EXPECT_TRUE(encoders.built().empty());
}

// The colour goes into the sequence header: an encoder opened without it would open again for
// the first picture, the slowest moment of a new stream.
TEST_F(PipelineTest, EncoderOpensForTheColourOfThePictureItIsBuiltFor) {
    // Activates with a bitrate of 20; the bitrate test shows it reaching the encoder as
    // 20,000,000.
    pipeline->set(true, 20);
    auto hd = picture(320, 240);
    hd->attachments = {1, 1, 1, false};
    pipeline->frame(hd, host, 30);
    ASSERT_EQ(encoders.built().size(), 1u);
    EXPECT_EQ(encoders.built()[0].color, hd->attachments);
}

TEST_F(PipelineTest, FrameRateOfTheSourceOrThirty) {
    const struct {
        double fps;
        double built;
    } cases[] = {{0, 30}, {1, 30}, {59.94, 59.94}};
    pipeline->set(true, 20);
    int width = 320;
    for (const auto& c : cases) {
        feed(width, 240, c.fps);
        width += 16;  // a new size builds a new encoder
        EXPECT_EQ(encoders.built().back().fps, c.built) << c.fps;
    }
    EXPECT_EQ(encoders.built().front().bitrate, 20'000'000);
}

TEST_F(PipelineTest, SizeAndBitrateChangesEachStartANewEncoderWithAKeyframe) {
    // Traced: two 320-wide pictures give encoder one {key, not key}; the 640-wide picture builds
    // encoder two with one keyframe; the bitrate change to 8 builds encoder three at 8,000,000,
    // which encodes {key, not key}.
    pipeline->set(true, 20);
    feed(320, 240);
    feed(320, 240);
    feed(640, 360);
    pipeline->set(true, 8);
    feed(640, 360);
    feed(640, 360);
    ASSERT_TRUE(eventually([&] {
        auto b = encoders.built();
        return b.size() == 3 && b[2].keyframes.size() == 2;
    }));
    const auto built = encoders.built();
    EXPECT_EQ(built[0].width, 320);
    EXPECT_EQ(built[0].bitrate, 20'000'000);
    EXPECT_EQ(built[0].keyframes, (std::vector<bool>{true, false}));
    EXPECT_EQ(built[1].width, 640);
    EXPECT_EQ(built[1].keyframes, (std::vector<bool>{true}));
    EXPECT_EQ(built[2].bitrate, 8'000'000);
    EXPECT_EQ(built[2].keyframes, (std::vector<bool>{true, false}));
}

TEST_F(PipelineTest, KeyframeRequestReachesTheEncoderAndDeactivationRetiresIt) {
    pipeline->set(true, 20);
    feed(320, 240);
    feed(320, 240);
    // Both pictures must be encoded before the requests, so they reach this running encoder rather
    // than a later one.
    ASSERT_TRUE(eventually([&] { return encoders.built()[0].keyframes.size() == 2; }));
    auto request = pipeline->keyframeRequest();
    // Two requests before the next picture produce a single keyframe: of the next two pictures
    // only the first is a keyframe.
    request();
    request();
    feed(320, 240);
    feed(320, 240);
    ASSERT_TRUE(eventually([&] { return encoders.built()[0].keyframes.size() == 4; }));
    EXPECT_EQ(encoders.built()[0].keyframes, (std::vector<bool>{true, false, true, false}));

    // The picture fed while inactive is not encoded; reactivating at the same size builds a second
    // encoder, and the first gets nothing more.
    pipeline->set(false, 20);
    feed(320, 240);
    pipeline->set(true, 20);
    feed(320, 240);
    ASSERT_TRUE(eventually([&] {
        auto b = encoders.built();
        return b.size() == 2 && b[1].keyframes.size() == 1;
    }));
    EXPECT_EQ(encoders.built()[0].keyframes.size(), 4u) << "the retired encoder delivered nothing more";
    EXPECT_TRUE(encoders.built()[1].keyframes[0]) << "reactivation starts with a keyframe";
}

TEST_F(PipelineTest, PicturesTheEncoderRefusesAreDroppedAndTheNextOneTriesAgain) {
    int attempts = 0;
    // Every attempt to build an encoder throws, so no encoder ever exists.
    auto refusing = QuillonPipeline::make(
        server,
        [&](int32_t, int32_t, int64_t, double, const ColorAttachments&) -> std::shared_ptr<VideoEncoder> {
            ++attempts;
            throw AppError("Couldn't start the video encoder (-22).");
        });
    refusing->set(true, 20);
    refusing->frame(picture(321, 241), host, 30);
    refusing->frame(picture(321, 241), host, 30);
    // Each refused picture is dropped, and the next picture tries to build again, so two pictures
    // give two attempts.
    EXPECT_EQ(attempts, 2);
    // A keyframe request with no encoder must not throw.
    refusing->keyframeRequest()();
}

}  // namespace
}  // namespace quillon
