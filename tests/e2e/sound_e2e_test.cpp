// The model taking other applications' sound from the test run's PulseAudio daemon while a
// player plays a tone, and quillon-probe receiving it as a Mac receiver would.
#include <nlohmann/json.hpp>

#include "probe_process.h"
#include "sound/pulse_sound_service.h"
#include "tests/model/model_fixture.h"
#include "tests/sound/tone.h"
#include "wav_expect.h"

namespace quillon {
namespace {

class SoundEndToEnd : public ModelFixture {
  protected:
    void launchWithSound(const std::string& choice) {
        settings().set("quillonSound", choice);
        launch(nullptr,
               [](QuillonModel::Dependencies& deps) { deps.sound = makePulseSoundService(); });
    }

    // paplay of a 1 kHz tone under the name `app`.
    std::unique_ptr<ProbeProcess> play(const std::string& app) {
        const std::string wav = (playerDir.path() / "tone.wav").string();
        writeToneWav(wav, 1000, 0.3, 30);
        return std::make_unique<ProbeProcess>(
            "/usr/bin/paplay",
            std::vector<std::string>{"--property=application.name=" + app,
                                     "--property=application.id=org.example." + app,
                                     "--latency-msec=200", wav},
            playerDir.path());
    }

    // Steps only the meter timer, with short real pauses for the sound to arrive, until `done`
    // holds or about five seconds have passed.
    template <typename Done>
    bool meterUntil(Done done) {
        for (int i = 0; i < 250; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            loop.advance(QuillonModel::kMeterSeconds);
        }
        return done();
    }

    TempDir playerDir;
};

TEST_F(SoundEndToEnd, ReceiverGetsEveryAppsToneAtTheCapturedRate) {
    auto player = play("Tone");
    launchWithSound("app:*");
    ASSERT_NE(model->sound(), nullptr) << model->soundInfo();
    const int rate = model->soundRate();
    EXPECT_EQ(model->soundInfo(),
              std::string("stereo \u00b7 ") + (rate == 44100 ? "44.1" : "48") + " kHz");

    TempDir dir;
    const auto wav = dir.path() / "sound.wav";
    ProbeProcess probe({"--connect", "127.0.0.1:" + std::to_string(model->server().port()),
                        "--want", "sound", "--seconds", "4", "--wav", wav.string()},
                       dir.path());
    // The meters follow the tone meanwhile: 0.3 is about −10 dB, three quarters of the scale.
    EXPECT_TRUE(meterUntil([&] { return model->levels()[0] > 0.7f; })) << model->levels()[0];
    ASSERT_TRUE(eventually([&] { return probe.ended(); }, std::chrono::seconds(20)));
    const auto result = probe.wait();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string sound = ProbeProcess::read(wav);
    ASSERT_GT(sound.size(), 58u);
    EXPECT_EQ(le16(sound, 22), 2u);
    EXPECT_EQ(le32(sound, 24), uint32_t(rate));
    std::vector<float> samples((sound.size() - 58) / 4);
    std::memcpy(samples.data(), sound.data() + 58, samples.size() * 4);
    ASSERT_GT(samples.size(), size_t(rate) * 2) << "at least a second of sound";
    const std::vector<float> tail(samples.end() - rate * 2, samples.end());
    EXPECT_NEAR(toneAmplitude(tail, 2, rate, 1000), 0.3, 0.03);
}

TEST_F(SoundEndToEnd, ChosenAppIsTakenWithinThreeSecondsOfStartingToPlay) {
    launchWithSound("app:org.example.Later");
    EXPECT_EQ(model->soundInfo(), "That app isn't open.");
    auto player = play("Later");
    // Six ticks are the 3 seconds of the sound check; the player takes a moment to appear.
    ASSERT_TRUE(tickUntil([&] { return model->sound() != nullptr; })) << model->soundInfo();
    EXPECT_EQ(model->soundInfo().substr(0, 9), "stereo \u00b7");
    EXPECT_TRUE(meterUntil([&] { return model->levels()[0] > 0.7f; })) << model->levels()[0];
}

}  // namespace
}  // namespace quillon
