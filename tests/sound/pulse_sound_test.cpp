// The PulseAudio backend against the test run's real sound servers: PulseAudio, and PipeWire
// with WirePlumber and its pulse server. Tones are played into the null sink with paplay.
#include <gtest/gtest.h>
#include <pulse/def.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "base/app_error.h"
#include "base/host_time.h"
#include "sound/pulse_sound_service.h"
#include "tests/e2e/probe_process.h"
#include "tone.h"

namespace quillon {
namespace {

constexpr double kAmplitude = 0.3;

struct Server {
    const char* name;
    const char* variable;  // the environment variable holding its address
};

void PrintTo(const Server& server, std::ostream* os) { *os << server.name; }

// Keeps what a capture delivers.
struct Recording {
    void add(const float* samples, int64_t frames, int64_t channels, uint64_t host) {
        const uint64_t handed = HostTime::now();
        std::lock_guard hold(lock);
        if (seen == 0) first = host;
        this->channels = channels;
        this->samples.insert(this->samples.end(), samples, samples + frames * channels);
        maxFrames = std::max(maxFrames, frames);
        blocks.push_back(
            {this->samples.size() / size_t(channels) - size_t(frames), frames, host, handed});
        last = host;
        lastFrames = frames;
        ++seen;
    }
    // The last `seconds` of sound.
    std::vector<float> tail(double seconds, double rate) {
        std::lock_guard hold(lock);
        const size_t wanted = size_t(seconds * rate) * size_t(channels);
        return {samples.end() - long(std::min(wanted, samples.size())), samples.end()};
    }
    double seconds(double rate) {
        std::lock_guard hold(lock);
        return channels ? double(samples.size() / size_t(channels)) / rate : 0;
    }
    SoundHandler handler() {
        return [this](const float* s, int64_t f, int64_t c, uint64_t h) { add(s, f, c, h); };
    }

    std::mutex lock;
    std::vector<float> samples;
    int64_t channels = 0;
    int64_t maxFrames = 0;
    int64_t lastFrames = 0;
    struct Block {
        size_t first = 0;  // frame
        int64_t frames = 0;
        uint64_t host = 0;    // the stamp of its first frame
        uint64_t handed = 0;  // when the handler had it
    };
    std::vector<Block> blocks;
    uint64_t first = 0;
    uint64_t last = 0;
    int seen = 0;
};

class PulseSoundTest : public ::testing::TestWithParam<Server> {
  protected:
    void SetUp() override {
        const char* address = std::getenv(GetParam().variable);
        if (!address || !*address)
            GTEST_SKIP() << GetParam().name << " is not running in this test run";
        server = address;
        const char* remote = std::getenv("QUILLON_TEST_PIPEWIRE_REMOTE");
        pipewire = remote ? remote : "";
        sound = makePulseSoundService(server, pipewire);
    }

    // A paplay of a 1 kHz or 440 Hz tone that names itself `app`.
    std::unique_ptr<ProbeProcess> play(const std::string& app, double frequency) {
        dirs.push_back(std::make_unique<TempDir>());
        const std::string wav = (dirs.back()->path() / "tone.wav").string();
        writeToneWav(wav, frequency, kAmplitude, 30);
        return std::make_unique<ProbeProcess>(
            "/usr/bin/paplay",
            std::vector<std::string>{"--server=" + server, "--property=application.name=" + app,
                                     "--property=application.id=org.example." + app,
                                     "--latency-msec=200", wav},
            dirs.back()->path());
    }

    std::optional<AudioApp> app(const std::string& name) {
        for (const auto& listed : sound->apps()) {
            if (listed.name == name) return listed;
        }
        return std::nullopt;
    }

    // Records until the recording holds `seconds` of sound, or 15 seconds pass.
    static bool recordFor(Recording& recording, double seconds, double rate) {
        return eventually([&] { return recording.seconds(rate) >= seconds; },
                          std::chrono::seconds(15));
    }

    std::string server;
    std::string pipewire;  // the PipeWire daemon's socket
    std::shared_ptr<SoundService> sound;
    std::vector<std::unique_ptr<TempDir>> dirs;
};

TEST_P(PulseSoundTest, ListsTheNullSourceButNoMonitor) {
    const auto devices = sound->devices();
    std::vector<AudioDevice> inputs;
    for (const auto& device : devices) {
        if (device.inputChannels > 0) inputs.push_back(device);
        EXPECT_EQ(device.name.find("Monitor"), std::string::npos) << device.name;
    }
    ASSERT_EQ(inputs.size(), 1u) << "the null source, and no monitor of a sink";
    EXPECT_EQ(inputs[0].inputChannels, 2);
    EXPECT_GE(inputs[0].sampleRate, 44100);
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const AudioDevice& d) {
        return d.outputChannels == 2;
    })) << "the null sink is listed as an output";
}

TEST_P(PulseSoundTest, DeviceCaptureDeliversTenMillisecondBlocksOnTheHostClock) {
    AudioDevice input;
    for (const auto& device : sound->devices()) {
        if (device.inputChannels > 0) input = device;
    }
    ASSERT_GT(input.inputChannels, 0);
    Recording recording;
    auto capture = sound->captureDevice(input, recording.handler());
    // PulseAudio's null source hands over its first two seconds at once; real time follows.
    // The recording lasts 3.5 seconds of sound arriving, so its last quarter comes in real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    capture->stop();
    const uint64_t stopped = HostTime::now();
    EXPECT_FALSE(capture->ended());
    std::lock_guard hold(recording.lock);
    EXPECT_EQ(recording.channels, input.inputChannels);
    EXPECT_LE(recording.maxFrames, int64_t(input.sampleRate * 0.011) + 1) << "about 10 ms a block";
    // Block times come from when the sound arrives, so no block ends after the handler had it.
    // Once the start's backlog is through they advance by each block's frames, to the
    // nanosecond, wherever the estimate of the stream's start holds still: it moves only when a
    // more prompt arrival comes or a window of arrivals ends. How close the times come to the
    // truth on a busy machine is the clock's own test (ArrivalClockTest); nothing here depends on
    // how promptly this machine schedules us.
    ASSERT_GT(recording.blocks.size(), 20u);
    const auto& blocks = recording.blocks;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const double end =
            HostTime::seconds(blocks[i].host) + double(blocks[i].frames) / input.sampleRate;
        ASSERT_LE(end, HostTime::seconds(blocks[i].handed) + 1e-6) << "block " << i;
    }
    size_t pairs = 0;
    size_t exact = 0;
    for (size_t i = blocks.size() * 3 / 4 + 1; i < blocks.size(); ++i, ++pairs) {
        const double apart =
            HostTime::seconds(blocks[i].host) - HostTime::seconds(blocks[i - 1].host);
        const double frames = double(blocks[i].first - blocks[i - 1].first);
        if (std::abs(apart - frames / input.sampleRate) < 2e-6) ++exact;
    }
    EXPECT_GT(exact * 2, pairs) << exact << " of " << pairs << " blocks in real time";
    const uint64_t lastTime = recording.blocks.back().host;
    EXPECT_GE(HostTime::seconds(stopped), HostTime::seconds(lastTime));
    EXPECT_LT(HostTime::seconds(stopped) - HostTime::seconds(lastTime), 0.5);
}

TEST_P(PulseSoundTest, EveryAppCaptureHoldsEveryPlayersTone) {
    auto toneA = play("ToneA", 1000);
    auto toneB = play("ToneB", 440);
    ASSERT_TRUE(eventually([&] { return app("ToneA") && app("ToneB"); }));
    Recording recording;
    auto capture = sound->captureApps({}, recording.handler());
    EXPECT_EQ(capture->channels(), 2);
    ASSERT_TRUE(recordFor(recording, 1.5, capture->sampleRate()));
    const auto tail = recording.tail(1.0, capture->sampleRate());
    EXPECT_NEAR(cleanestToneAmplitude(tail, 2, capture->sampleRate(), 1000), kAmplitude, 0.03);
    EXPECT_NEAR(cleanestToneAmplitude(tail, 2, capture->sampleRate(), 440), kAmplitude, 0.03);
}

TEST_P(PulseSoundTest, OneAppCaptureHoldsOnlyThatAppsToneAndEndsWithIt) {
    auto toneA = play("ToneA", 1000);
    auto toneB = play("ToneB", 440);
    std::optional<AudioApp> chosen;
    ASSERT_TRUE(eventually([&] { return (chosen = app("ToneA")) && app("ToneB"); }));
    EXPECT_EQ(chosen->bundleID, "org.example.ToneA");
    EXPECT_TRUE(chosen->playing);
    Recording recording;
    auto capture = sound->captureApps(chosen->objects, recording.handler());
    ASSERT_TRUE(recordFor(recording, 1.5, capture->sampleRate()));
    const auto tail = recording.tail(1.0, capture->sampleRate());
    EXPECT_NEAR(cleanestToneAmplitude(tail, 2, capture->sampleRate(), 1000), kAmplitude, 0.03);
    EXPECT_LT(toneAmplitude(tail, 2, capture->sampleRate(), 440), 0.01)
        << "the other player is not in it";
    // The player goes: the capture ends instead of taking anything else (PipeWire would go on
    // with the whole sink's sound).
    toneA.reset();
    EXPECT_TRUE(eventually([&] { return capture->ended(); }));
    size_t before;
    {
        std::lock_guard hold(recording.lock);
        before = recording.samples.size();
    }
    // An observation window: whatever still arrives must not hold the other player.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::lock_guard hold(recording.lock);
    const std::vector<float> after(recording.samples.begin() + long(before),
                                   recording.samples.end());
    EXPECT_LT(toneAmplitude(after, 2, capture->sampleRate(), 440), 0.01);
}

// What the server reports is not trusted blindly: a device without channels or with a rate no
// stream can have is refused before a stream is made, as is one that has gone.
TEST_P(PulseSoundTest, CaptureOfAnUnusableDeviceFailsWithItsName) {
    AudioDevice input;
    for (const auto& device : sound->devices()) {
        if (device.inputChannels > 0) input = device;
    }
    ASSERT_GT(input.inputChannels, 0);
    input.name = "Desk Mic";
    struct Case {
        const char* name;
        AudioDevice device;
        int status;
    };
    auto with = [&](auto change) {
        AudioDevice device = input;
        change(device);
        return device;
    };
    const Case cases[] = {
        {"NoChannels", with([](AudioDevice& d) { d.inputChannels = 0; }), PA_ERR_NOTSUPPORTED},
        {"NoRate", with([](AudioDevice& d) { d.sampleRate = 0; }), PA_ERR_NOTSUPPORTED},
        {"AbsurdRate", with([](AudioDevice& d) { d.sampleRate = 1e12; }), PA_ERR_NOTSUPPORTED},
        {"RateBeyondAnyInteger", with([](AudioDevice& d) { d.sampleRate = 1e30; }), PA_ERR_NOTSUPPORTED},
        {"RateNotANumber", with([](AudioDevice& d) { d.sampleRate = std::nan(""); }), PA_ERR_NOTSUPPORTED},
        {"Gone", with([](AudioDevice& d) { d.id = 987654; }), PA_ERR_NOENTITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            sound->captureDevice(c.device, [](const float*, int64_t, int64_t, uint64_t) {});
            ADD_FAILURE() << "a capture was built";
        } catch (const AppError& error) {
            EXPECT_EQ(error.description, "PulseAudio error " + std::to_string(c.status) +
                                             " while trying to select Desk Mic");
        }
    }
}

TEST_P(PulseSoundTest, CaptureOfAGoneApplicationFails) {
    try {
        sound->captureApps({987654}, [](const float*, int64_t, int64_t, uint64_t) {});
        FAIL() << "a capture was built";
    } catch (const AppError& error) {
        EXPECT_EQ(error.description, "Couldn't take the apps' sound (PulseAudio error 5).");
    }
}

// A JACK program on PipeWire, as Ardour is one: jack_simple_client under pw-jack, named by its
// first argument, plays 240 Hz on its left port and 720 Hz on its right, at 0.2, into the null
// sink. The pulse server shows it as a client with no stream.
class JackOnPipeWire : public PulseSoundTest {
  protected:
    std::unique_ptr<ProbeProcess> jackTone(const std::string& name) {
        dirs.push_back(std::make_unique<TempDir>());
        return std::make_unique<ProbeProcess>(
            "/usr/bin/env",
            std::vector<std::string>{"PIPEWIRE_REMOTE=" + pipewire, "pw-jack", "jack_simple_client", name},
            dirs.back()->path());
    }
    // Channel 1 of stereo samples as channel 0.
    static std::vector<float> right(const std::vector<float>& samples) {
        return {samples.begin() + (samples.empty() ? 0 : 1), samples.end()};
    }
};

TEST_P(JackOnPipeWire, IsListedByItsClientNameAndTakenAloneOnBothSidesUntilItEnds) {
    ASSERT_FALSE(pipewire.empty()) << "the test run names the PipeWire daemon's socket";
    auto jack = jackTone("QuillonJackTone");
    auto other = play("ToneB", 1000);
    std::optional<AudioApp> chosen;
    ASSERT_TRUE(eventually([&] { return (chosen = app("QuillonJackTone")) && app("ToneB"); }))
        << jack->errSoFar();
    EXPECT_EQ(chosen->bundleID, "jack:QuillonJackTone");

    Recording recording;
    auto capture = sound->captureApps(chosen->objects, recording.handler());
    EXPECT_EQ(capture->channels(), 2);
    ASSERT_TRUE(recordFor(recording, 1.5, capture->sampleRate()));
    const auto tail = recording.tail(1.0, capture->sampleRate());
    const double rate = capture->sampleRate();
    EXPECT_NEAR(cleanestToneAmplitude(tail, 2, rate, 240), 0.2, 0.02);
    EXPECT_LT(toneAmplitude(tail, 2, rate, 720), 0.01);
    EXPECT_NEAR(cleanestToneAmplitude(right(tail), 2, rate, 720), 0.2, 0.02);
    EXPECT_LT(toneAmplitude(right(tail), 2, rate, 240), 0.01);
    EXPECT_LT(toneAmplitude(tail, 2, rate, 1000), 0.01) << "the pulse player is not in it";

    // Every application's sound holds the JACK program too, through the sink's monitor.
    Recording everything;
    auto all = sound->captureApps({}, everything.handler());
    ASSERT_TRUE(recordFor(everything, 1.5, all->sampleRate()));
    const auto mix = everything.tail(1.0, all->sampleRate());
    EXPECT_NEAR(cleanestToneAmplitude(mix, 2, all->sampleRate(), 240), 0.2, 0.02);
    EXPECT_NEAR(cleanestToneAmplitude(mix, 2, all->sampleRate(), 1000), kAmplitude, 0.03);
    all->stop();

    jack.reset();
    EXPECT_TRUE(eventually([&] { return capture->ended(); }));
    EXPECT_FALSE(app("QuillonJackTone"));
}

TEST_P(JackOnPipeWire, AJackProgramThatPlaysNowhereCannotBeTaken) {
    try {
        sound->captureApps({0x8000'0000u | 987654}, [](const float*, int64_t, int64_t, uint64_t) {});
        FAIL() << "a capture was built";
    } catch (const AppError& error) {
        EXPECT_EQ(error.description, "That JACK program plays into no sound output now. Connect "
                                     "it to one, or choose it again.");
    }
}

INSTANTIATE_TEST_SUITE_P(PipeWire, JackOnPipeWire,
                         ::testing::Values(Server{"PipeWire", "QUILLON_TEST_PIPEWIRE_SERVER"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Servers, PulseSoundTest,
                         ::testing::Values(Server{"PulseAudio", "PULSE_SERVER"},
                                           Server{"PipeWire", "QUILLON_TEST_PIPEWIRE_SERVER"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
