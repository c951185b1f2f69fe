// The model streaming a moving synthetic picture, and the silence that keeps the sound clock
// running, to tv-sim: a paired set-top box on loopback that loses 5 % of what reaches it and
// decodes both streams.
#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include "probe_process.h"
#include "tests/model/memory_credentials.h"
#include "tests/model/model_fixture.h"
#include "tests/support/synthetic_source.h"
#include "tools/decode/h264_decoder.h"
#include "tv_sim_launch.h"
#include "wav_expect.h"

namespace quillon {
namespace {

constexpr const char* kPassword = "abcd-efgh-jkmn";

class AppleTVEndToEnd : public ModelFixture {
  protected:
    void launchWithLink() {
        launch(nullptr, [this](QuillonModel::Dependencies& deps) {
            deps.credentials = &credentials;
            deps.makeAppleTVLink = [](const std::string& password) {
                AppleTVLink::Options options;
                options.bindAddress = INADDR_LOOPBACK;
                return std::make_shared<AppleTVLink>(password, options);
            };
        });
    }

    MemoryCredentials credentials;
};

TEST_F(AppleTVEndToEnd, PairedBoxGetsRepairedSoundAndDecodablePicturesOnOneClock) {
    TempDir dir;
    const auto h264 = dir.path() / "picture.h264";
    const auto wav = dir.path() / "sound.wav";
    const auto started =
        startTvSimWithPassword(dir.path(), kPassword,
                               {"--seconds", "8", "--drop-percent", "5", "--seed", "7", "--h264",
                                h264.string(), "--wav", wav.string()});
    ProbeProcess& tv = *started;
    const auto port = waitForTvSimPort(tv);
    ASSERT_TRUE(port) << tv.errSoFar();

    credentials.secrets["stream-password/"] = kPassword;
    settings().set("appleTVs", nlohmann::json::array(
                                   {{{"name", "Sim"}, {"host", "127.0.0.1"}, {"port", *port}}}));
    SyntheticSource::Options picture;
    picture.sizes = {{640, 360}};
    picture.fps = 30;
    factories.captureDevice = [&](const std::string&) {
        return std::make_shared<SyntheticSource>(picture);
    };
    settings().set("quillonDevice", "synthetic");
    launchWithLink();
    ASSERT_NE(model->appleTV(), nullptr);

    // Nobody asked for the key exchange or the pipeline: the pinned box and the tick do it all.
    bool watched = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!tv.ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        loop.advance(QuillonModel::kTickSeconds);
        watched = watched || model->watchingTVs().count("127.0.0.1") > 0;
    }
    const auto result = tv.wait();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(watched) << "the box's reports made it a watching TV";

    const auto summary = nlohmann::json::parse(result.out);
    SCOPED_TRACE(result.out);
    EXPECT_TRUE(summary["keyExchanged"].get<bool>());
    EXPECT_GT(summary["datagramsDropped"].get<int>(), 0);
    EXPECT_EQ(summary["unopened"], 0);
    EXPECT_EQ(summary["layout"]["shownChannels"], 2);
    EXPECT_EQ(summary["layout"]["sendsVideo"], 1);
    EXPECT_EQ(summary["layout"]["layoutCode"], 1);

    const auto& audio = summary["audio"];
    EXPECT_GT(audio["packetsReceived"].get<int>(), 800) << "about 200 packets a second";
    EXPECT_GT(audio["repairedByResend"].get<int>(), 0);
    EXPECT_EQ(audio["missingAtEnd"], 0) << "every lost packet came back";
    EXPECT_EQ(audio["malformed"], 0);
    EXPECT_EQ(audio["decodeErrors"], 0);
    EXPECT_TRUE(audio["continuous"].get<bool>());
    EXPECT_EQ(audio["sampleRate"], 48000);
    EXPECT_EQ(audio["channels"], 2);
    EXPECT_EQ(audio["framesPerPacket"], 240);
    EXPECT_EQ(audio["opusPacketsDecoded"], audio["packetsReceived"]);

    const auto& video = summary["video"];
    // Of the 240 pictures 8 s can bring; a slow machine (sanitizers, two cores) encodes fewer.
    EXPECT_GT(video["framesCompleted"].get<int>(), 60);
    EXPECT_GT(video["repairedByResend"].get<int>(), 0);
    EXPECT_EQ(video["malformed"], 0);
    EXPECT_GE(video["keyframesCompleted"].get<int>(), 1);
    // A frame that could not be completed was followed by a keyframe the box asked for.
    EXPECT_FALSE(video["awaitingRecovery"].get<bool>());
    if (video["framesIncomplete"].get<int>() > 0 || video["framesSkipped"].get<int>() > 0) {
        EXPECT_GE(video["keyframeRequestsSent"].get<int>(), 1);
    }
    EXPECT_EQ(video["giveUpsRecovered"], video["framesIncomplete"].get<int>() > 0 ? 1 : 0)
        << "one keyframe recovers every give-up before it";
    EXPECT_EQ(video["decodeErrors"], 0);
    EXPECT_EQ(video["width"], 640);
    EXPECT_EQ(video["height"], 360);
    EXPECT_TRUE(video["sizeSteady"].get<bool>());
    EXPECT_EQ(video["pictures"].get<int>(),
              video["framesCompleted"].get<int>() - video["framesSkipped"].get<int>());
    EXPECT_TRUE(video["positionsIncreasing"].get<bool>());
    EXPECT_TRUE(summary["clock"]["sameClock"].get<bool>());
    EXPECT_EQ(summary["clock"]["picturesChecked"], video["framesCompleted"]);

    // The files hold what was decoded: the picture stream decodes again on its own, and the
    // sound is 48 kHz stereo float with every frame of every packet.
    const std::string stream = ProbeProcess::read(h264);
    H264Decoder decoder;
    decoder.decodeStream({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()});
    EXPECT_EQ(decoder.errors, 0);
    EXPECT_EQ(decoder.pictures.size(), video["pictures"].get<size_t>());
    for (const auto& decoded : decoder.pictures) {
        EXPECT_EQ(decoded.width, 640);
        EXPECT_EQ(decoded.height, 360);
    }
    const std::string sound = ProbeProcess::read(wav);
    ASSERT_GE(sound.size(), 58u);
    EXPECT_EQ(le16(sound, 20), 3u) << "IEEE float";
    EXPECT_EQ(le16(sound, 22), 2u);
    EXPECT_EQ(le32(sound, 24), 48000u);
    EXPECT_EQ(le32(sound, 54), audio["framesDecoded"].get<uint64_t>() * 2 * 4);
}

}  // namespace
}  // namespace quillon
