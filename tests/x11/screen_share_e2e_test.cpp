// From end to end: a display of the test run's X server shared through the real picture
// pipeline and receiver server (on loopback), received by quillon-probe and decoded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/manual_main_loop.h"
#include "e2e/probe_process.h"
#include "tests/support/h264_decoder.h"
#include "fixture_window.h"
#include "model/quillon_pipeline.h"
#include "receiver/quillon_server.h"
#include "sources/screen_share_capture.h"

namespace quillon {
namespace {

TEST(ScreenShareEndToEnd, ProbeDecodesTheSharedDisplayAtItsFittedSize) {
    QUILLON_REQUIRE_X_SERVER();
    auto service = makeX11ScreenCaptureService();
    // Asks for the shareable content; the test needs at least one display and takes the first.
    const auto displays = service->shareableContent(true).displays;
    ASSERT_FALSE(displays.empty());
    const DisplayInfo display = displays.front();
    ASSERT_EQ(display.frame.width, 1920) << "the test run's X server has a 1920 x 1080 screen";
    ASSERT_EQ(display.frame.height, 1080);
    // Opens a 400 by 200 window at 1200,700 so it covers known screen pixels; the luma checks
    // below all sample inside it.
    FixtureWindow window({"--title", "Sent", "--class", "app,App", "--size", "400x200",
                          "--position", "1200,700"});

    auto server = std::make_shared<QuillonServer>(nullptr, "Share Test", QuillonServer::Reach::loopback);
    server->start();
    ASSERT_NE(server->port(), 0) << server->problem();
    auto pipeline = QuillonPipeline::make(server);
    pipeline->set(true, 8);

    ManualMainLoop loop;
    auto source = ScreenShareCapture::make("share:display:" + std::to_string(display.number),
                                           "Screen: screen (1920×1080)", loop, service);
    server->setPictureSource(source->deviceName(), source->snapsToTimecodeFrames());
    // The frame callback holds only a weak reference, which avoids a reference cycle between the
    // source and its own callback. Once the source is gone, the frame rate passed on is 0.
    std::weak_ptr<ScreenShareCapture> weak = source;
    source->setOnFrame([pipeline, weak](const PixelBufferRef& picture, uint64_t host) {
        const auto alive = weak.lock();
        pipeline->frame(picture, host, alive ? alive->stats().fps : 0);
    });
    source->start();

    TempDir dir;
    const auto h264 = dir.path() / "share.h264";
    ProbeProcess probe({"--connect", "127.0.0.1:" + std::to_string(server->port()), "--want",
                        "picture", "--pings", "0", "--frames", "1", "--seconds", "20", "--h264",
                        h264.string()},
                       dir.path());
    // Blocks until the probe exits, after one frame or twenty seconds. The source is stopped
    // before the exit code is checked, so a failed assertion does not leave capture running.
    const auto result = probe.wait();
    source->stop();
    ASSERT_EQ(result.exitCode, 0) << result.err << " / " << source->status();

    const std::string bytes = ProbeProcess::read(h264);
    H264Decoder decoder;
    ASSERT_TRUE(decoder.decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
    decoder.finish();
    ASSERT_FALSE(decoder.pictures.empty());
    EXPECT_EQ(decoder.errors, 0);
    const auto& picture = decoder.pictures.front();
    ASSERT_EQ(picture.width, 1920);
    ASSERT_EQ(picture.height, 1080);
    // The fixture's quadrants, red top left and white bottom right, in BT.601 video-range luma.
    const auto luma = [&](int x, int y) { return int(picture.luma[size_t(y) * 1920 + x]); };
    // Each sample lies 100 pixels into one quadrant of the fixture window, and the tolerance of 8
    // allows for encoding loss.
    EXPECT_NEAR(luma(1300, 750), 82, 8);
    EXPECT_NEAR(luma(1500, 750), 145, 8);
    EXPECT_NEAR(luma(1300, 850), 41, 8);
    EXPECT_NEAR(luma(1500, 850), 235, 8);
}

}  // namespace
}  // namespace quillon
