/*
 * Tests the link that streams timed audio and video to viewers, driven by a clock the test moves
 * by hand. LinkTest builds a link on loopback whose `now` callback reads an atomic that each test
 * advances. The fixture also turns off the silence timer and makes sleep a no-op, so frames move
 * only when a test calls the link. addViewer runs a key exchange with a LoopbackViewer against the
 * link's UDP port, then adds that viewer as a peer; the link counts frames only once a viewer is
 * there. The free tests cover ClockMap's host-time-to-position mapping, the StereoResampler's
 * seams, mono input and short output buffers, and the generated password format.
 */
#include "appletv/apple_tv_link.h"

#include "appletv/clock_map.h"
#include "appletv/stereo_resampler.h"
#include "base/host_time.h"
#include "loopback_viewer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

namespace quillon {
namespace {

constexpr std::string_view kPassword = "abcd-efgh-jkmn";
// One millisecond in host ticks, so `1000 * kMs` is one second of the test clock.
constexpr uint64_t kMs = 1'000'000;  // host ticks are nanoseconds

// A link on loopback whose clock the test moves, with one keyed viewer as a pinned peer.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppleTVLink::Options options;
        // The link reads time only through this callback, so adding to `now` is the only way time
        // passes for it.
        options.now = [this] { return now.load(); };
        options.bindAddress = INADDR_LOOPBACK;
        // With the timer off, only explicit fillSilence calls add silence, so the frame counts
        // below depend only on the steps each test takes.
        options.silenceTimer = false;
        // Waits inside the link cost no real time, so tests do not stall on sleeps.
        options.sleep = [](std::chrono::microseconds) {};
        link = std::make_unique<AppleTVLink>(std::string(kPassword), options);
    }

    void addViewer() {
        viewer = std::make_unique<LoopbackViewer>(kPassword);
        // An ASSERT failing inside this void helper only returns from addViewer; the calling test
        // keeps running without a viewer.
        ASSERT_TRUE(viewer->exchangeKeys(loopbackAddress(link->udp().localPort())));
        link->udp().add(viewer->address(), false, true);
    }

    // Starts at 1000 s of host time in nanoseconds.
    std::atomic<uint64_t> now{1'000'000 * kMs};
    std::unique_ptr<AppleTVLink> link;
    std::unique_ptr<LoopbackViewer> viewer;
};

TEST_F(LinkTest, SilenceKeepsTheStreamClockAt48kHzOfHostTimeWhileSomeoneListens) {
    link->fillSilence();
    now += 1000 * kMs;
    link->fillSilence();
    // A full second passed with no peer, yet no frames were counted.
    EXPECT_EQ(link->pk().framesPushed(), 0) << "nobody listens: the clock stands still";

    addViewer();
    // This call adds no frames itself: exactly one second later the count is 48000, which is 1000
    // ms × 48 frames per ms.
    link->fillSilence();  // anchors the silence
    now += 1000 * kMs;
    link->fillSilence();
    EXPECT_EQ(link->pk().framesPushed(), 48000);
    now += 250 * kMs;
    link->fillSilence();
    // 250 ms × 48 = 12000 more frames, so 48000 + 12000 = 60000.
    EXPECT_EQ(link->pk().framesPushed(), 60000);

    // Real sound takes over; silence resumes 0.1 s after it stops, from where the stream is.
    std::vector<float> block(480 * 2, 0.25f);
    // 480 frames are 10 ms at 48 kHz, stamped with the current host time.
    link->push(block.data(), 480, 2, 48000, now);
    EXPECT_EQ(link->pk().framesPushed(), 60480);
    now += 100 * kMs;
    link->fillSilence();
    EXPECT_EQ(link->pk().framesPushed(), 60480) << "sound 0.1 s ago is still flowing";
    now += 1 * kMs;
    link->fillSilence();  // anchors a new run of silence at the current position
    now += 500 * kMs;
    link->fillSilence();
    // 500 ms × 48 = 24000 frames of new silence on top of 60480; the 1 ms anchoring step at 67
    // adds nothing.
    EXPECT_EQ(link->pk().framesPushed(), 60480 + 24000);
}

TEST_F(LinkTest, PictureTakenTwentyMillisecondsAfterTheAnchorLands960SamplesLater) {
    addViewer();
    // Host time that the 480-frame push below ties to stream position 0.
    const uint64_t anchor = now;
    std::vector<float> block(480 * 2, 0.0f);
    link->push(block.data(), 480, 2, 48000, anchor);  // anchors position 0 at `anchor`

    EncodedFrame frame;
    frame.data = {0, 0, 0, 0, 5, 0x65, 1, 2, 3, 4};
    frame.keyframe = true;
    frame.width = 640;
    frame.height = 360;
    // The capture time is given in host seconds, 20 ms after the anchor, so the link must place it
    // at 20 ms × 48 = 960 frames.
    frame.sampleIndex = HostTime::seconds(anchor + 20 * kMs);
    link->send(frame);

    std::optional<FragmentHeader> fragment;
    // Datagrams that do not parse as fragments are skipped; this waits up to 50 messages of 200 ms
    // each and stops at the first timeout.
    for (int i = 0; i < 50 && !fragment; ++i) {
        auto message = viewer->receive(std::chrono::milliseconds(200));
        if (!message) break;
        fragment = FragmentHeader::read(*message);
    }
    ASSERT_TRUE(fragment);
    // 960 = 0.020 s × 48000 Hz past the anchored position 0.
    EXPECT_NEAR(fragment->position, 960.0, 1e-6);
    EXPECT_EQ(fragment->width, 640);
}

TEST(ClockMap, PositionsFollowHostTimeFromTheAnchor) {
    ClockMap clock;
    // sample returns an empty optional until update has set an anchor.
    EXPECT_FALSE(clock.sample(5, 48000)) << "no anchor yet";
    // Anchors position 4800 at host time 1000 ms.
    clock.update(1000 * kMs, 4800);
    // 20 ms later at 48 kHz adds 960 positions.
    EXPECT_NEAR(*clock.sample(1020 * kMs, 48000), 4800 + 960, 1e-9);
    // Times before the anchor extrapolate backwards: 10 ms earlier is 480 positions less.
    EXPECT_NEAR(*clock.sample(990 * kMs, 48000), 4800 - 480, 1e-9) << "before the anchor";
}

TEST(StereoResampler, BlocksAt44100JoinWithoutAClick) {
    // A 1 kHz tone in blocks of 441 frames, resampled block by block, must be the same tone
    // sampled at 48 kHz: any seam between blocks would stand out.
    StereoResampler resampler;
    // Room for 65536 stereo frames, far more than one block's output.
    std::vector<float> out(65536 * 2);
    std::vector<float> joined;
    // Phase advance per source frame of a 1 kHz tone at 44.1 kHz.
    const double step = 2 * std::numbers::pi * 1000 / 44100;
    for (int blockIndex = 0; blockIndex < 20; ++blockIndex) {
        std::vector<float> block(441 * 2);
        for (int i = 0; i < 441; ++i) {
            const float v = float(std::sin(step * (blockIndex * 441 + i)));
            block[2 * i] = v;
            // The right channel is the negated left, so a swapped or shared channel would fail the
            // check below.
            block[2 * i + 1] = -v;
        }
        // Returns the number of stereo frames written. Each 441-frame block is 10 ms, so about 480
        // come out, give or take one as the fractional phase carries across blocks.
        const size_t n = resampler.convert(block.data(), 441, 2, 44100, out);
        EXPECT_NEAR(double(n), 480, 1) << blockIndex;
        joined.insert(joined.end(), out.begin(), out.begin() + std::ptrdiff_t(2 * n));
    }
    const size_t frames = joined.size() / 2;
    // 20 blocks × 480 = 9600 frames in total, within 2.
    EXPECT_NEAR(double(frames), 20 * 480, 2);
    // Output frame k sits at source position k x 44100 / 48000 across every seam.
    double worst = 0;
    for (size_t k = 0; k < frames; ++k) {
        const double position = double(k) * 44100 / 48000;
        const double expected = std::sin(step * position);
        // The right channel's error is `joined + expected` because its source was −v.
        worst = std::max({worst, std::abs(joined[2 * k] - expected), std::abs(joined[2 * k + 1] + expected)});
    }
    // A seam that repeated, skipped or misplaced a frame would push the error far past this bound.
    EXPECT_LT(worst, 0.005);
}

TEST(StereoResampler, MonoFeedsBothSidesAndAOneFrameBlockOnlyMovesThePhase) {
    StereoResampler resampler;
    std::vector<float> out(64);
    const float one[] = {0.5f};
    // One source frame at 44.1 kHz yields no output yet.
    EXPECT_EQ(resampler.convert(one, 1, 1, 44100, out), 0u);
    const float mono[] = {0.5f, 0.5f, 0.5f, 0.5f};
    // Four mono frames at 48 kHz give four stereo frames, each side a copy of the mono value.
    const size_t n = resampler.convert(mono, 4, 1, 48000, out);
    ASSERT_EQ(n, 4u);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(out[2 * i], 0.5f);
        EXPECT_EQ(out[2 * i + 1], 0.5f);
    }
}

TEST(StereoResampler, BlockCutShortByTheOutputNeverReadsBeforeTheNextBlock) {
    StereoResampler resampler;
    std::vector<float> small(2 * 2);
    std::vector<float> block(100 * 2, 0.25f);
    // The output holds two frames, so only two are produced from the first 100.
    EXPECT_EQ(resampler.convert(block.data(), 100, 2, 44100, small), 2u);
    std::vector<float> out(200 * 2);
    // The rest of the first block is dropped; the next starts from the carried frame.
    const size_t n = resampler.convert(block.data(), 100, 2, 44100, out);
    // 100 × 48000 / 44100 ≈ 108.8 frames.
    EXPECT_NEAR(double(n), 100 * 48000.0 / 44100, 2);
    // Every input is 0.25, so any output frame that mixed in stale or zero data would differ from
    // 0.25 exactly.
    for (size_t i = 0; i < 2 * n; ++i) EXPECT_EQ(out[i], 0.25f);
}

TEST(AppleTVLinkPassword, FourteenCharactersFromTheAlphabet) {
    // Repeated draws, since the password is random each time.
    for (int i = 0; i < 200; ++i) {
        const std::string password = AppleTVLink::newPassword();
        ASSERT_EQ(password.size(), 14u);
        // Four-character groups split by dashes at positions 4 and 9.
        EXPECT_EQ(password[4], '-');
        EXPECT_EQ(password[9], '-');
        // None of the characters i, l, o, 0 or 1 may appear.
        EXPECT_EQ(password.find_first_of("ilo01"), std::string::npos) << password;
        // A generated password is already in canonical form.
        EXPECT_EQ(canonicalPassword(password), password);
    }
}

}  // namespace
}  // namespace quillon
