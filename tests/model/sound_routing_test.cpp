// The sound side of the model on a hand-stepped loop with a sound server filled by hand.
#include <cmath>

#include "fake_sound.h"
#include "model/sound_peaks.h"
#include "model_fixture.h"
#include "recording_dnssd.h"

namespace quillon {
namespace {

// Builds a device with `channels` as inputs and 0 in the next field. Entries written with 0 inputs
// and 2 in that field, such as Speakers, are left out of the sound choices.
AudioDevice input(std::string name, int64_t channels, double rate, uint32_t id = 1) {
    return {id, std::move(name), channels, 0, rate};
}

class SoundRoutingTest : public ModelFixture {
  protected:
    // An empty choice leaves quillonSound unwritten, so the model picks the sound itself, as in
    // AutomaticSoundTest.
    void launchWithSound(std::string choice) {
        if (!choice.empty()) settings().set("quillonSound", choice);
        // The launch gets the recording DNS-SD backend and the hand-filled sound server.
        launch(dnssd, [this](QuillonModel::Dependencies& deps) { deps.sound = sound; });
    }

    // One status tick's worth of the 3-second sound check.
    void passThreeSeconds() { loop.advance(3.0); }

    // Tests fill its device and app lists, set failures and play blocks, and read what it built.
    std::shared_ptr<FakeSoundService> sound = std::make_shared<FakeSoundService>();
    std::shared_ptr<RecordingDnsSd> dnssd = std::make_shared<RecordingDnsSd>();
};

struct MeterCase {
    const char* name;
    float peak;
    float level;
};

// Runs meterLevel() alone, with no model.
class MeterScaleTest : public ::testing::TestWithParam<MeterCase> {};

TEST_P(MeterScaleTest, PeakGivesLevel) {
    EXPECT_NEAR(meterLevel(GetParam().peak), GetParam().level, 1e-5f);
}

// A peak of 0.1 is -20 dB and gives 0.5; -40 dB gives 0.15 and -60 dB gives 0.025. Just below -70
// dB reads as 0, and peaks above full scale are held at 1.
INSTANTIATE_TEST_SUITE_P(Anchors, MeterScaleTest,
                         ::testing::Values(MeterCase{"FullScale", 1.0f, 1.0f},
                                           MeterCase{"Minus20dB", 0.1f, 0.5f},
                                           MeterCase{"Minus30dB", std::pow(10.0f, -1.5f), 0.30f},
                                           MeterCase{"Minus40dB", 0.01f, 0.15f},
                                           MeterCase{"Minus50dB", std::pow(10.0f, -2.5f), 0.075f},
                                           MeterCase{"Minus60dB", 0.001f, 0.025f},
                                           MeterCase{"Minus65dB", std::pow(10.0f, -3.25f), 0.0125f},
                                           MeterCase{"JustBelowMinus70dB", 0.0003f, 0.0f},
                                           MeterCase{"Silence", 0.0f, 0.0f},
                                           MeterCase{"AboveFullScaleIsFull", 4.0f, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundRoutingTest, DeviceRunsWithMetersStatusAndAnnouncedFormat) {
    sound->deviceList = {input("Studio Interface", 2, 48000), {2, "Speakers", 0, 2, 48000}};
    // A lowercase choice still matches "Studio Interface", so names are compared without case.
    launchWithSound("studio interface");
    ASSERT_NE(sound->last, nullptr);
    EXPECT_EQ(sound->last->device, "Studio Interface");
    // Channels and rate show on the sound line; the announced TXT record carries the same two
    // numbers.
    EXPECT_EQ(model->soundInfo(), "2 channels \u00b7 48 kHz");
    EXPECT_EQ(model->meterCount(), 2);
    EXPECT_EQ(model->soundRate(), 48000);
    EXPECT_EQ(dnssd->txt()["ch"], "2");
    EXPECT_EQ(dnssd->txt()["rate"], "48000");
}

TEST_F(SoundRoutingTest, MetersRiseAtOnceAndFallByEightHundredthsPerTick) {
    sound->deviceList = {input("Mic", 1, 44100)};
    launchWithSound("Mic");
    EXPECT_EQ(model->soundInfo(), "1 channel \u00b7 44.1 kHz");
    // A full-scale block read at the next meter tick puts the meter at 1 at once.
    sound->play(1.0f);
    loop.advance(QuillonModel::kMeterSeconds);
    EXPECT_FLOAT_EQ(model->levels()[0], 1.0f);
    EXPECT_FLOAT_EQ(model->levels()[1], 0.0f) << "only the device's channels are metered";
    float expected = 1.0f;
    // Twelve ticks bring it to 1 - 12 × 0.08 = 0.04, still above 0.
    for (int tick = 1; tick <= 12; ++tick) {
        loop.advance(QuillonModel::kMeterSeconds);
        expected -= 0.08f;
        EXPECT_NEAR(model->levels()[0], expected, 1e-5f) << "tick " << tick;
        EXPECT_GT(model->levels()[0], 0.0f);
    }
    loop.advance(QuillonModel::kMeterSeconds);
    // A thirteenth step would give -0.04, so the meter stops at 0.
    EXPECT_EQ(model->levels()[0], 0.0f) << "silent after 13 ticks";
    // A louder block lifts the meter at once.
    sound->play(0.1f);
    loop.advance(QuillonModel::kMeterSeconds);
    // A peak of 0.1 maps to 0.5 on the meter scale, and it shows at the next tick without a climb.
    EXPECT_NEAR(model->levels()[0], 0.5f, 1e-5f);
}

TEST_F(SoundRoutingTest, NoneShowsNoMetersAndAnnouncesNoSound) {
    sound->deviceList = {input("Mic", 2, 48000)};
    launchWithSound("Mic");
    sound->play(0.5f);
    loop.advance(QuillonModel::kMeterSeconds);
    ASSERT_GT(model->levels()[0], 0.0f);
    const int stops = sound->stops;
    // Choosing None stops the running capture exactly once.
    model->setSoundInput("None");
    EXPECT_EQ(sound->stops, stops + 1);
    EXPECT_EQ(model->sound(), nullptr);
    EXPECT_EQ(model->meterCount(), 0);
    EXPECT_EQ(model->soundInfo(), "");
    loop.advance(QuillonModel::kMeterSeconds);
    // After a tick every meter level is 0, the same as a default-built MeterLevels.
    EXPECT_EQ(model->levels(), MeterLevels{});
    EXPECT_EQ(dnssd->txt()["ch"], "0");
    // With no capture the announcement says 0 channels and rate 0.
    EXPECT_EQ(dnssd->txt()["rate"], "0");
}

TEST_F(SoundRoutingTest, MissingDeviceIsCapturedWithinThreeSecondsOfAppearing) {
    launchWithSound("USB Mic");
    // A device that is missing is named on the sound line, and no capture runs.
    EXPECT_EQ(model->soundInfo(), "Can't find USB Mic.");
    EXPECT_EQ(model->sound(), nullptr);
    sound->deviceList = {input("My USB Mic Pro", 1, 48000)};
    passThreeSeconds();
    ASSERT_NE(model->sound(), nullptr);
    // "USB Mic" matches inside "My USB Mic Pro", so part of a name is enough.
    EXPECT_EQ(sound->last->device, "My USB Mic Pro") << "found by part of its name";
    EXPECT_EQ(model->soundInfo(), "1 channel \u00b7 48 kHz");
}

TEST_F(SoundRoutingTest, RateChangeOrEndedCaptureRestartsTheDevice) {
    sound->deviceList = {input("Mic", 2, 48000)};
    launchWithSound("Mic");
    passThreeSeconds();
    // The three-second check builds no new capture while the device runs unchanged.
    EXPECT_EQ(sound->built, 1) << "the check leaves a running device alone";
    sound->deviceList[0].sampleRate = 96000;
    // The listed rate changes from 48 to 96 kHz, so the next check builds a fresh capture and
    // announces the new rate.
    passThreeSeconds();
    EXPECT_EQ(sound->built, 2);
    EXPECT_EQ(dnssd->txt()["rate"], "96000");
    sound->last->gone = true;  // the sound server went away under it
    passThreeSeconds();
    // A capture marked gone is replaced at the next check by a new one that is not gone.
    EXPECT_EQ(sound->built, 3);
    EXPECT_FALSE(sound->last->gone);
}

TEST_F(SoundRoutingTest, FailedCaptureShowsTheErrorAndWithdrawsTheFormat) {
    sound->deviceList = {input("Mic", 2, 48000)};
    sound->failWith = "PulseAudio error -3 while trying to start capture";
    launchWithSound("Mic");
    // The failure text is shown word for word on the sound line.
    EXPECT_EQ(model->soundInfo(), "PulseAudio error -3 while trying to start capture");
    EXPECT_EQ(model->sound(), nullptr);
    // A failed capture is announced as 0 channels.
    EXPECT_EQ(dnssd->txt()["ch"], "0");
    EXPECT_EQ(model->problem().find("PulseAudio"), std::string::npos)
        << "sound failures never reach the problem line";
}

TEST_F(SoundRoutingTest, AppThatIsNotOpenIsCapturedOnceItPlays) {
    launchWithSound("app:org.example.Player");
    EXPECT_EQ(model->soundInfo(), "That app isn't open.");
    // The not-open app is still offered, as the last choice, marked as not open.
    ASSERT_GE(model->soundChoices().size(), 3u);
    EXPECT_EQ(model->soundChoices().back().name, "App: org.example.Player (not open)");
    sound->appList = {{"Player", "org.example.Player", {9, 4}, true}};
    passThreeSeconds();
    ASSERT_NE(model->sound(), nullptr);
    // The app's stream objects {9, 4} are captured in sorted order.
    EXPECT_EQ(sound->last->objects, (std::vector<uint32_t>{4, 9})) << "sorted";
    // App sound is shown as stereo at 48 kHz and announced as 2 channels.
    EXPECT_EQ(model->soundInfo(), "stereo \u00b7 48 kHz");
    EXPECT_EQ(dnssd->txt()["ch"], "2");
    // Its streams change: a new capture follows within 3 seconds.
    sound->appList = {{"Player", "org.example.Player", {4, 12}, true}};
    passThreeSeconds();
    EXPECT_EQ(sound->last->objects, (std::vector<uint32_t>{4, 12}));
    // It quits: the capture goes and the line says so.
    sound->appList.clear();
    passThreeSeconds();
    EXPECT_EQ(model->sound(), nullptr);
    EXPECT_EQ(model->soundInfo(), "That app isn't open.");
}

TEST_F(SoundRoutingTest, EveryAppIsRetriedAfterAFailure) {
    sound->failWith = "Couldn't take the apps' sound (PulseAudio error 5).";
    // The failure holds at launch; clearing it lets the next three-second check capture again.
    launchWithSound("app:*");
    EXPECT_EQ(model->soundInfo(), "Couldn't take the apps' sound (PulseAudio error 5).");
    sound->failWith.clear();
    passThreeSeconds();
    ASSERT_NE(model->sound(), nullptr);
    // Every app is captured with an empty object list.
    EXPECT_TRUE(sound->last->objects.empty());
    // The first block made the handler from the capture's own format.
    sound->play(1.0f);
    loop.advance(QuillonModel::kMeterSeconds);
    // The second meter reads full, so this capture's format has at least two channels, unlike the
    // one-channel Mic.
    EXPECT_FLOAT_EQ(model->levels()[1], 1.0f);
}

TEST_F(SoundRoutingTest, SoundListOffersAppsAndInputsOnly) {
    sound->appList = {{"Player", "org.example.Player", {3}, true}, {"Radio", "radio", {5}, false}};
    // One input, plus a Speakers entry with 0 inputs.
    sound->deviceList = {input("Mic", 1, 48000), {2, "Speakers", 0, 2, 48000}};
    launchWithSound("None");
    // Order: None, every app, each app in list order, then inputs. Only the playing app is marked,
    // Radio is offered plain, and Speakers is absent.
    const std::vector<VideoSource> expected{{"None", "None"},
                                            {"app:*", "Every app on this Mac"},
                                            {"app:org.example.Player", "App: Player  \u25b6\ufe0e"},
                                            {"app:radio", "App: Radio"},
                                            {"Mic", "Mic"}};
    EXPECT_EQ(model->soundChoices(), expected);
}

struct AutomaticCase {
    const char* name;
    // Display name of the one picture source listed at launch.
    const char* picture;
    std::vector<const char*> inputs;
    // The sound choice expected in the model and in the file.
    const char* chosen;
};

class AutomaticSoundTest : public SoundRoutingTest,
                           public ::testing::WithParamInterface<AutomaticCase> {};

TEST_P(AutomaticSoundTest, FirstLaunchPicksTheInputSharingThePicturesFirstWord) {
    const AutomaticCase& c = GetParam();
    catalogue = {{"decklink-in:x", c.picture}};
    uint32_t id = 1;
    // Ids count up from 1 so each input's id differs.
    for (const char* name : c.inputs) sound->deviceList.push_back(input(name, 2, 48000, id++));
    launchWithSound("");
    EXPECT_EQ(model->soundInput(), c.chosen);
    // The automatic pick is written to the settings file, even when it is None.
    EXPECT_EQ(settingsOnDisk()["quillonSound"], c.chosen);
}

// In CardBringsItsSound the name's leading spaces are skipped; its first word, DeckLink, is found
// in "Blackmagic DeckLink Audio", which is chosen over the USB Mic. With no shared word or no
// inputs the pick is None.
INSTANTIATE_TEST_SUITE_P(
    Choices, AutomaticSoundTest,
    ::testing::Values(AutomaticCase{"CardBringsItsSound",
                                    "  DeckLink Duo (1)",
                                    {"USB Mic", "Blackmagic DeckLink Audio"},
                                    "Blackmagic DeckLink Audio"},
                      AutomaticCase{"NothingShared", "DeckLink Duo (1)", {"USB Mic"}, "None"},
                      AutomaticCase{"NoInputs", "Camera", {}, "None"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
