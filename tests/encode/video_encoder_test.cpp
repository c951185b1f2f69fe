/*
 * Tests the H.264 encoder from start to finish. The fixture makes an encoder and a pixel buffer
 * pool of the same size, and routes every encoded frame into a FrameCollector. Tests then submit
 * synthetic-pattern pictures and decode the collected frames with H264Decoder to check the frame
 * layout, keyframes, colour tags and picture quality. start() must run before picture() or
 * encodeAndWait(), and results are read after invalidate(), which finishes queued work and joins
 * the encoder's thread.
 */
#include "encode/video_encoder.h"

#include "encode/libav_video_encoder.h"

#include "base/app_error.h"
#include "base/bytes.h"
#include "frame_collector.h"
#include "tools/decode/h264_decoder.h"
#include "tools/decode/plane_psnr.h"
#include "tests/support/synthetic_pattern.h"
#include "tools/quillon-probe/annex_b.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace quillon {
namespace {

// About 1e9 / 60, rounded up; picture i is stamped i times this.
constexpr uint64_t kTicksPerPicture = 16'666'667;  // 60 pictures a second in nanosecond ticks

class VideoEncoderTest : public testing::Test {
protected:
    // Sets encoder_ and pool_, which stay null until this runs, so every other helper depends on
    // it; the pool matches the encoder's size in nv12.
    void start(int width, int height, int64_t bitrate = 2'000'000, double fps = 60) {
        encoder_ = VideoEncoder::make(width, height, bitrate, fps);
        encoder_->onEncoded = collector_.sink();
        pool_ = PixelBufferPool::make(width, height, PixelFormat::nv12);
    }

    // Each call draws a fresh buffer and paints the pattern for `index`, so the decoded picture i
    // can later be compared with the pattern redrawn for i.
    PixelBufferRef picture(int64_t index) {
        auto buffer = pool_->draw();
        drawSyntheticPattern(*buffer, index);
        return buffer;
    }

    // Submits picture `index` and waits until it comes out, so the queue never overflows.
    EncodedFrame encodeAndWait(int64_t index, double sampleIndex) {
        // Counting before submitting lets the wait target exactly one more frame; back() is then
        // the frame for this picture.
        const size_t before = collector_.frames().size();
        encoder_->encode(picture(index), uint64_t(index) * kTicksPerPicture, sampleIndex);
        EXPECT_TRUE(collector_.waitFor(before + 1));
        return collector_.frames().back();
    }

    std::unique_ptr<VideoEncoder> encoder_;
    std::shared_ptr<PixelBufferPool> pool_;
    FrameCollector collector_;
};

// The low five bits of an H.264 NAL header give the unit type (7 is SPS, 8 is PPS).
uint8_t nalType(uint8_t header) { return header & 0x1f; }

TEST_F(VideoEncoderTest, MovingHdPicturesDecodeWithTheirSizeAndQuality) {
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    constexpr int kPictures = 60;
    start(kWidth, kHeight, 8'000'000, 60);
    EXPECT_EQ(encoder_->width(), kWidth);
    EXPECT_EQ(encoder_->height(), kHeight);
    EXPECT_EQ(encoder_->bitrate(), 8'000'000);
    for (int i = 0; i < kPictures; ++i) encodeAndWait(i, i);
    // Joins the encoder's thread, so frames() is complete and no longer changes.
    encoder_->invalidate();
    const auto frames = collector_.frames();
    ASSERT_EQ(frames.size(), size_t(kPictures));

    // The first frame is a keyframe with SPS and PPS in front.
    const auto& first = frames[0].data;
    ASSERT_TRUE(frames[0].keyframe);
    ASSERT_GT(first.size(), 8u);
    // Keyframe layout: byte 0 is 2, bytes 1–2 hold the SPS length, and the SPS header is at byte
    // 3; the PPS has its own 2-byte length after the SPS, so its header sits at 3 + spsLength + 2
    // (for spsLength 25, byte 30).
    EXPECT_EQ(first[0], 2);
    const size_t spsLength = readU16(first, 1);
    EXPECT_EQ(nalType(first[3]), 7);
    EXPECT_EQ(nalType(first[3 + spsLength + 2]), 8);

    // A later frame is 00, M, then M bytes of length-prefixed units.
    const auto& later = frames[1];
    EXPECT_FALSE(later.keyframe);
    ASSERT_GT(later.data.size(), 5u);
    EXPECT_EQ(later.data[0], 0);
    // One byte of 0, a 4-byte length M, then M bytes: for M = 1000 the frame is 1005 bytes.
    EXPECT_EQ(readU32(later.data, 1) + 5, later.data.size());

    H264Decoder decoder;
    for (const auto& frame : frames) {
        // Rebuilds start-code form from the length-prefixed units for the decoder; an empty result
        // means the lengths overrun or fall short of the data.
        const auto annexB = annexBFromEncodedFrame(frame.data);
        ASSERT_TRUE(annexB) << "the layout does not add up";
        EXPECT_TRUE(decoder.decode(*annexB));
    }
    // Flushes pictures the decoder still holds, so the count can reach kPictures.
    decoder.finish();
    EXPECT_EQ(decoder.errors, 0);
    ASSERT_EQ(decoder.pictures.size(), size_t(kPictures));
    auto expected = PixelBufferPool::make(kWidth, kHeight, PixelFormat::nv12)->draw();
    for (int i = 0; i < kPictures; ++i) {
        const auto& decoded = decoder.pictures[i];
        ASSERT_EQ(decoded.width, kWidth);
        ASSERT_EQ(decoded.height, kHeight);
        drawSyntheticPattern(*expected, i);
        // Luma only, with a PSNR floor of 30 dB against the pattern drawn for the same index.
        EXPECT_GT(planePsnr(expected->plane(0), decoded.luma.data(), kWidth), 30) << "picture " << i;
    }
}

// The sample indexes are fractional, negative and large, and each must come back unchanged on its
// own frame. The two keyframe requests before the third picture yield a single keyframe, not two.
TEST_F(VideoEncoderTest, FramesCarryWhatWasSubmittedAndOneKeyframePerRequests) {
    start(320, 240);
    const std::vector<double> sampleIndexes = {12.5, -3, 48'000, 1e9};
    std::vector<EncodedFrame> frames;
    for (size_t i = 0; i < sampleIndexes.size(); ++i) {
        if (i == 2) {
            encoder_->requestKeyframe();
            encoder_->requestKeyframe();
        }
        frames.push_back(encodeAndWait(int64_t(i), sampleIndexes[i]));
    }
    encoder_->invalidate();
    std::vector<bool> keyframes;
    for (size_t i = 0; i < frames.size(); ++i) {
        keyframes.push_back(frames[i].keyframe);
        EXPECT_EQ(frames[i].sampleIndex, sampleIndexes[i]);
        EXPECT_EQ(frames[i].width, 320);
        EXPECT_EQ(frames[i].height, 240);
        // The first byte tells the two layouts apart on every frame.
        EXPECT_EQ(frames[i].data[0], frames[i].keyframe ? 2 : 0);
    }
    EXPECT_THAT(keyframes, testing::ElementsAre(true, false, true, false));
}

TEST_F(VideoEncoderTest, InvalidateCompletesQueuedPicturesThenDeliversNothing) {
    start(320, 240);
    // Once the first is out the codec has started: later pictures wait however slowly they come.
    encodeAndWait(0, 0);
    // Pictures 1 to 3 are queued without waiting; invalidate() must still encode and deliver all
    // of them.
    for (int i = 1; i < 4; ++i) encoder_->encode(picture(i), uint64_t(i) * kTicksPerPicture, i);
    encoder_->invalidate();
    EXPECT_EQ(collector_.frames().size(), 4u);
    // invalidate() clears the callback, so the encoder holds no reference to the collector
    // afterwards.
    EXPECT_FALSE(encoder_->onEncoded);

    // Even with a sink set again and a keyframe requested, an invalidated encoder delivers nothing
    // more.
    encoder_->onEncoded = collector_.sink();
    encoder_->requestKeyframe();
    encoder_->encode(picture(4), 4 * kTicksPerPicture, 4);
    encoder_->invalidate();
    EXPECT_EQ(collector_.frames().size(), 4u);
}

TEST_F(VideoEncoderTest, PictureDroppedOnAFullQueueLeavesItsKeyframeWanted) {
    start(320, 240);
    // Holding the encoder thread in its first delivery lets the queue fill up.
    std::mutex gate;
    // The test thread takes the gate first. The callback records the frame and then blocks on the
    // gate, so the encoder thread stays inside its first delivery while pictures 1 to 4 fill the
    // queue.
    std::unique_lock closed(gate);
    auto collect = collector_.sink();
    encoder_->onEncoded = [&](const EncodedFrame& frame) {
        collect(frame);
        std::lock_guard pass(gate);
    };
    encoder_->encode(picture(0), 0, 0);
    ASSERT_TRUE(collector_.waitFor(1));
    for (int i = 1; i <= 4; ++i) encoder_->encode(picture(i), uint64_t(i) * kTicksPerPicture, i);
    encoder_->requestKeyframe();
    // The keyframe requested just before this picture must pass to the next picture that is
    // accepted, picture 6.
    encoder_->encode(picture(5), 5 * kTicksPerPicture, 5);  // no room: dropped
    // Releases the encoder thread, which delivers the first frame and then works through the four
    // queued pictures, making five frames.
    closed.unlock();
    ASSERT_TRUE(collector_.waitFor(5));
    encoder_->encode(picture(6), 6 * kTicksPerPicture, 6);
    ASSERT_TRUE(collector_.waitFor(6));
    encoder_->invalidate();

    std::vector<double> delivered;
    std::vector<bool> keyframes;
    for (const auto& frame : collector_.frames()) {
        delivered.push_back(frame.sampleIndex);
        keyframes.push_back(frame.keyframe);
    }
    EXPECT_THAT(delivered, testing::ElementsAre(0, 1, 2, 3, 4, 6));
    EXPECT_THAT(keyframes, testing::ElementsAre(true, false, false, false, false, true));
}

TEST_F(VideoEncoderTest, ColourOfThePicturesReachesTheDecoder) {
    start(320, 240);
    auto bt709 = picture(0);
    // The second picture's colour fields differ from the first's, which must start a new stream
    // with a keyframe. The decoder must report the matching colour description for each picture.
    bt709->attachments = {1, 1, 1, false};
    encoder_->encode(bt709, 0, 0);
    ASSERT_TRUE(collector_.waitFor(1));
    auto bt2020 = picture(1);
    bt2020->attachments = {9, 1, 9, false};
    encoder_->encode(bt2020, kTicksPerPicture, 1);
    ASSERT_TRUE(collector_.waitFor(2));
    encoder_->invalidate();

    const auto frames = collector_.frames();
    EXPECT_TRUE(frames[1].keyframe) << "a colour change starts a new stream";
    H264Decoder decoder;
    for (const auto& frame : frames) decoder.decode(*annexBFromEncodedFrame(frame.data));
    decoder.finish();
    ASSERT_EQ(decoder.pictures.size(), 2u);
    EXPECT_EQ(decoder.pictures[0].primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(decoder.pictures[0].transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(decoder.pictures[0].matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(decoder.pictures[0].range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(decoder.pictures[1].primaries, AVCOL_PRI_BT2020);
    EXPECT_EQ(decoder.pictures[1].matrix, AVCOL_SPC_BT2020_NCL);
}

// At ten pictures a second of capture time, a small picture encodes far inside the interval even
// on a loaded machine, so the encoder moves up to the richer preset once the first window has
// shown room for 5 s. The new codec warmed up on pictures nobody received: the stream must go on
// from a keyframe and decode cleanly across the switch. (The bit rate gives each picture about
// what 2 Mbit/s gives at 60 a second; far more bits make libx264 start anew on its own.)
TEST_F(VideoEncoderTest, APresetSwitchGoesOnFromAKeyframeThatDecodes) {
    // Ninety pictures at ten a second span 8.9 s of capture time, long enough for the one switch
    // this test expects.
    constexpr double kFps = 10;
    constexpr int kPictures = 90;
    start(320, 240, 400'000, kFps);
    // The preset-switch hook belongs only to LibavVideoEncoder, so make() must return one here.
    auto* libav = dynamic_cast<LibavVideoEncoder*>(encoder_.get());
    ASSERT_NE(libav, nullptr);
    std::vector<LibavVideoEncoder::PresetSwitch> switches;  // read after invalidate joins the thread
    libav->onPresetSwitch = [&](const LibavVideoEncoder::PresetSwitch& change) { switches.push_back(change); };
    for (int i = 0; i < kPictures; ++i) {
        // Stamps are i times 100,000,000 ns. Waiting for each frame keeps the queue from filling,
        // so no picture is dropped.
        encoder_->encode(picture(i), uint64_t(std::llround(i * 1e9 / kFps)), i);
        ASSERT_TRUE(collector_.waitFor(size_t(i) + 1));
    }
    encoder_->invalidate();
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].preset, PresetChooser::kRich);

    const auto frames = collector_.frames();
    ASSERT_EQ(frames.size(), size_t(kPictures));
    // The picture after the one that decided the switch is the new codec's first.
    const auto switchedAt = size_t(std::llround(double(switches[0].ptsMicros) * kFps / 1e6)) + 1;
    // The quality loop below reads two pictures before and two after switchedAt.
    ASSERT_LT(switchedAt + 2, frames.size());
    EXPECT_TRUE(frames[switchedAt].keyframe);
    H264Decoder decoder;
    for (const auto& frame : frames) decoder.decode(*annexBFromEncodedFrame(frame.data));
    decoder.finish();
    EXPECT_EQ(decoder.errors, 0);
    ASSERT_EQ(decoder.pictures.size(), size_t(kPictures));
    auto expected = PixelBufferPool::make(320, 240, PixelFormat::nv12)->draw();
    // Checks five pictures around the switch, from switchedAt − 2 to switchedAt + 2, so a bad join
    // on either side fails the test.
    for (size_t i = switchedAt - 2; i < switchedAt + 3; ++i) {
        drawSyntheticPattern(*expected, int64_t(i));
        EXPECT_GT(planePsnr(expected->plane(0), decoder.pictures[i].luma.data(), 320), 30) << "picture " << i;
    }
}

TEST_F(VideoEncoderTest, DestroyingWithPicturesQueuedIsSafe) {
    start(320, 240);
    for (int i = 0; i < 4; ++i) encoder_->encode(picture(i), uint64_t(i) * kTicksPerPicture, i);
    // No invalidate() first: destroying the encoder with four pictures still queued must neither
    // hang nor crash. The pool is released only after the encoder.
    encoder_.reset();
    pool_.reset();
}

struct RefusedSize {
    int32_t width;
    int32_t height;
};
void PrintTo(const RefusedSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }


class RefusedSizeTest : public testing::TestWithParam<RefusedSize> {};

// make() must throw AppError, and its description must carry the codec's negative error number in
// parentheses.
TEST_P(RefusedSizeTest, CreationFailsWithTheCodecsErrorNumber) {
    const auto [width, height] = GetParam();
    try {
        VideoEncoder::make(width, height, 2'000'000, 30);
        FAIL() << "an encoder opened for " << width << "x" << height;
    } catch (const AppError& error) {
        EXPECT_THAT(error.description, testing::MatchesRegex(R"(Couldn't start the video encoder \(-[0-9]+\)\.)"));
    }
}

// Zero size, a negative width, an odd width, an odd height and an oversized picture.
INSTANTIATE_TEST_SUITE_P(Sizes, RefusedSizeTest,
                         testing::Values(RefusedSize{0, 0}, RefusedSize{-16, 16}, RefusedSize{321, 240},
                                         RefusedSize{320, 241}, RefusedSize{40'000, 40'000}));

}  // namespace
}  // namespace quillon
