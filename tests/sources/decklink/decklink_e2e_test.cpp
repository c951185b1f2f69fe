// From end to end: the program's desktop sources with the simulated DeckLink provider installed.
// On first launch the DeckLink input is chosen ahead of the Pro Tools window and the displays;
// quillon-probe receives its pictures on loopback and libavcodec decodes them.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/desktop_sources.h"
#include "sources/decklink/decklink_provider.h"
#include "sources/x11/x11_windows.h"
#include "tests/support/fixture_window.h"
#include "tests/support/probed_model.h"

namespace quillon {
namespace {

using DeckLinkEndToEnd = ProbedModel;

TEST_F(DeckLinkEndToEnd, FirstLaunchChoosesTheDeckLinkInputAndTheProbeDecodesIt) {
    QUILLON_REQUIRE_X_SERVER();
    setenv(kDeckLinkProviderVariable, QUILLON_DECKLINK_SIM_PATH, 1);
    setenv("QUILLON_DECKLINK_SIM", "Monitor|output;Studio Recorder|auto", 1);

    DesktopSources desktop(loop, makeX11ScreenCaptureService());
    launch(nullptr, [&](QuillonModel::Dependencies& deps) {
        deps.pictureCatalogue = [&] { return desktop.catalogue(); };
        deps.sources = desktop.factories();
    });
    EXPECT_EQ(model->devices().at(1), (VideoSource{"decklink-in:Studio Recorder",
                                                   "Studio Recorder (Blackmagic input)"}));
    EXPECT_EQ(model->deviceID(), "decklink-in:Studio Recorder");
    EXPECT_EQ(settingsOnDisk().value("quillonDevice", ""), "decklink-in:Studio Recorder");
    ASSERT_NE(model->capture(), nullptr);

    const Probed probed = probe(3, 60);
    const H264Decoder::Picture* first = firstPicture(probed);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(nlohmann::json::parse(probed.result.out)["sourceName"], "Studio Recorder");
    const auto& picture = *first;
    ASSERT_EQ(picture.width, 1920);
    ASSERT_EQ(picture.height, 1080);
    // The simulated card's luma ramp rises from left to right (it moves, so only roughly).
    const auto luma = [&](int x) { return int(picture.luma[size_t(540) * 1920 + x]); };
    EXPECT_NE(luma(100), luma(1000));

    loop.advance(QuillonModel::kTickSeconds);
    EXPECT_EQ(model->info().rfind("1920\u00d71080 \u00b7 ", 0), 0u) << model->info();
}

}  // namespace
}  // namespace quillon
