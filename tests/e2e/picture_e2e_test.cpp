// The model with a moving synthetic picture, its real server and encoder, and the shipped probe
// as the receiver; libavcodec decodes what the probe wrote.
#include "probe_process.h"
#include "tests/model/model_fixture.h"
#include "tools/decode/h264_decoder.h"
#include "tests/support/synthetic_source.h"

#include <nlohmann/json.hpp>

namespace quillon {
namespace {

using PictureEndToEnd = ModelFixture;

TEST_F(PictureEndToEnd, ProbeReceivesDecodablePicturesStartingWithAKeyframe) {
    SyntheticSource::Options options;
    options.name = "Moving pattern";
    options.sizes = {{640, 360}};
    options.fps = 30;
    factories.captureDevice = [&](const std::string&) {
        return std::make_shared<SyntheticSource>(options);
    };
    settings().set("quillonDevice", "synthetic");
    launch();
    ASSERT_NE(model->capture(), nullptr);

    TempDir dir;
    const auto h264 = dir.path() / "picture.h264";
    ProbeProcess probe({"--connect", "127.0.0.1:" + std::to_string(model->server().port()),
                        "--want", "picture", "--frames", "45", "--seconds", "30", "--h264",
                        h264.string()},
                       dir.path());
    // The tick that counts the probe also turns the pipeline on, and it stays on.
    ASSERT_TRUE(tickUntil([&] { return model->listeners() == 1; }));
    const auto result = probe.wait();
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["sourceName"], "Moving pattern");
    EXPECT_GE(summary["pictures"].get<int>(), 45);
    EXPECT_EQ(summary["malformed"], 0);
    EXPECT_EQ(summary["firstPictureKeyframe"], true);
    EXPECT_EQ(summary["capturedIncreasing"], true);
    EXPECT_EQ(summary["width"], 640);
    EXPECT_EQ(summary["height"], 360);

    const std::string stream = ProbeProcess::read(h264);
    H264Decoder decoder;
    decoder.decodeStream({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()});
    EXPECT_EQ(decoder.errors, 0);
    ASSERT_GE(decoder.pictures.size(), 45u);
    for (const auto& picture : decoder.pictures) {
        EXPECT_EQ(picture.width, 640);
        EXPECT_EQ(picture.height, 360);
    }
}

}  // namespace
}  // namespace quillon
