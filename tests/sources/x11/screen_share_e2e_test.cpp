// From end to end: the model with the program's desktop sources shares a display of the test
// run's X server; quillon-probe receives it on loopback and libavcodec decodes it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/desktop_sources.h"
#include "sources/x11/x11_windows.h"
#include "tests/support/fixture_window.h"
#include "tests/support/probed_model.h"

namespace quillon {
namespace {

using ScreenShareEndToEnd = ProbedModel;

TEST_F(ScreenShareEndToEnd, ProbeDecodesTheChosenDisplayAtItsFittedSize) {
    QUILLON_REQUIRE_X_SERVER();
    auto service = makeX11ScreenCaptureService();
    const auto displays = service->shareableContent(true).displays;
    ASSERT_FALSE(displays.empty());
    const DisplayInfo display = displays.front();
    ASSERT_EQ(display.frame.width, 1920) << "the test run's X server has a 1920 x 1080 screen";
    ASSERT_EQ(display.frame.height, 1080);
    FixtureWindow window({"--title", "Sent", "--class", "app,App", "--size", "400x200",
                          "--position", "1200,700"});

    // The program's own wiring, with the display chosen as the picture.
    DesktopSources desktop(loop, service);
    settings().set("quillonDevice", "share:display:" + std::to_string(display.number));
    launch(nullptr, [&](QuillonModel::Dependencies& deps) {
        deps.pictureCatalogue = [&] { return desktop.catalogue(); };
        deps.sources = desktop.factories();
    });
    ASSERT_NE(model->capture(), nullptr);

    const Probed probed = probe(1, 20);
    const H264Decoder::Picture* first = firstPicture(probed);
    ASSERT_NE(first, nullptr);
    const auto& picture = *first;
    ASSERT_EQ(picture.width, 1920);
    ASSERT_EQ(picture.height, 1080);
    // The fixture's quadrants, red top left and white bottom right, in BT.601 video-range luma.
    const auto luma = [&](int x, int y) { return int(picture.luma[size_t(y) * 1920 + x]); };
    EXPECT_NEAR(luma(1300, 750), 82, 8);
    EXPECT_NEAR(luma(1500, 750), 145, 8);
    EXPECT_NEAR(luma(1300, 850), 41, 8);
    EXPECT_NEAR(luma(1500, 850), 235, 8);
}

}  // namespace
}  // namespace quillon
