// From end to end: the program's desktop sources with the simulated DeckLink provider installed.
// On first launch the DeckLink input is chosen ahead of the Pro Tools window and the displays;
// quillon-probe receives its pictures on loopback and libavcodec decodes them.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/desktop_sources.h"
#include "e2e/probe_process.h"
#include "fixture_window.h"
#include "model/model_fixture.h"
#include "sources/decklink_provider.h"
#include "tools/decode/h264_decoder.h"

namespace quillon {
namespace {

using DeckLinkEndToEnd = ModelFixture;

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

    TempDir dir;
    const auto h264 = dir.path() / "decklink.h264";
    ProbeProcess probe({"--connect", "127.0.0.1:" + std::to_string(model->server().port()),
                        "--want", "picture", "--pings", "0", "--frames", "3", "--seconds", "60",
                        "--h264", h264.string()},
                       dir.path());
    ASSERT_TRUE(tickUntil([&] { return model->listeners() == 1; }));
    const auto result = probe.wait();
    ASSERT_EQ(result.exitCode, 0) << result.err << " / " << model->capture()->status();
    EXPECT_EQ(nlohmann::json::parse(result.out)["sourceName"], "Studio Recorder");

    const std::string bytes = ProbeProcess::read(h264);
    H264Decoder decoder;
    ASSERT_TRUE(decoder.decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
    decoder.finish();
    ASSERT_FALSE(decoder.pictures.empty());
    EXPECT_EQ(decoder.errors, 0);
    const auto& picture = decoder.pictures.front();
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
