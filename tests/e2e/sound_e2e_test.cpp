// The model taking other applications' sound from the test run's PulseAudio daemon while a
// player plays a tone: quillon-probe receives it as a Mac receiver would, and tv-sim as a paired
// set-top box, together with the pictures.
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "appletv/apple_tv_link.h"
#include "base/host_time.h"
#include "probe_process.h"
#include "sound/pulse_sound_service.h"
#include "tests/model/memory_credentials.h"
#include "tests/model/model_fixture.h"
#include "tests/sound/tone.h"
#include "tests/support/synthetic_pattern.h"
#include "tests/support/synthetic_source.h"
#include "tools/decode/h264_decoder.h"
#include "tv_sim_launch.h"
#include "wav_expect.h"

namespace quillon {
namespace {

constexpr const char* kPassword = "abcd-efgh-jkmn";
constexpr float kOnsetLevel = 0.1f;  // the tone is 0.3; silence is 0

// Where the tone begins in interleaved samples: the first frame whose first channel is above
// kOnsetLevel.
std::optional<size_t> onsetFrame(const float* samples, size_t frames, size_t channels) {
    for (size_t f = 0; f < frames; ++f) {
        if (std::abs(samples[f * channels]) > kOnsetLevel) return f;
    }
    return std::nullopt;
}

// The real sound server, with a look at every block the model is handed: how many came, and
// where the tone begins on the host clock, as the capture stamped it.
class WatchedSound : public SoundService {
  public:
    explicit WatchedSound(std::shared_ptr<SoundService> real) : real_(std::move(real)) {}

    std::vector<AudioDevice> devices() override { return real_->devices(); }
    std::vector<AudioApp> apps() override { return real_->apps(); }
    std::unique_ptr<SoundInput> captureDevice(const AudioDevice& device,
                                              SoundHandler handler) override {
        return real_->captureDevice(device, watch(std::move(handler)));
    }
    std::unique_ptr<AppSoundInput> captureApps(const std::vector<uint32_t>& objects,
                                               SoundHandler handler) override {
        return real_->captureApps(objects, watch(std::move(handler)));
    }

    // The host ticks of the block the tone began in, and the frame within it.
    std::optional<std::pair<uint64_t, size_t>> onset() {
        std::lock_guard guard(lock_);
        return onset_;
    }
    uint64_t blocks() {
        std::lock_guard guard(lock_);
        return blocks_;
    }
    // The host time in seconds that the capture gave the frame `frames` after the tone began,
    // counting only the frames the model was handed; nothing beyond the last block.
    std::optional<double> hostOfToneFrame(int64_t frames, double rate) {
        std::lock_guard guard(lock_);
        if (!onset_ || frames < 0) return std::nullopt;
        int64_t start = -int64_t(onset_->second);
        for (const auto& [host, count] : toneBlocks_) {
            if (frames < start + count)
                return HostTime::seconds(host) + double(frames - start) / rate;
            start += count;
        }
        return std::nullopt;
    }

  private:
    SoundHandler watch(SoundHandler inner) {
        return [this, inner = std::move(inner)](const float* samples, int64_t frames,
                                                int64_t channels, uint64_t hostTime) {
            {
                std::lock_guard guard(lock_);
                ++blocks_;
                if (!onset_) {
                    if (const auto f = onsetFrame(samples, size_t(frames), size_t(channels)))
                        onset_ = {hostTime, *f};
                }
                if (onset_) toneBlocks_.emplace_back(hostTime, frames);
            }
            inner(samples, frames, channels, hostTime);
        };
    }

    std::shared_ptr<SoundService> real_;
    std::mutex lock_;  // guards the three below
    std::optional<std::pair<uint64_t, size_t>> onset_;
    uint64_t blocks_ = 0;
    std::vector<std::pair<uint64_t, int64_t>> toneBlocks_;  // (host ticks, frames) from the onset
};

// Which samples of a decoded tone are silence the sender put in while no sound came (a capture
// that fell behind): runs of at least half a millisecond near zero. A 1 kHz tone of 0.3 passes
// zero within one sample.
std::vector<bool> silencesIn(const std::vector<float>& samples, size_t channels) {
    constexpr size_t kRun = 24;
    const size_t frames = samples.size() / channels;
    std::vector<bool> silent(frames, false);
    size_t runStart = 0;
    for (size_t f = 0; f <= frames; ++f) {
        if (f < frames && std::abs(samples[f * channels]) < 0.02f) continue;
        if (f - runStart >= kRun)
            std::fill(silent.begin() + ptrdiff_t(runStart), silent.begin() + ptrdiff_t(f), true);
        runStart = f + 1;
    }
    return silent;
}

class SoundEndToEnd : public ModelFixture {
  protected:
    // The model goes before what it was given (the credentials) and the players.
    ~SoundEndToEnd() override { model.reset(); }

    void launchWithSound(const std::string& choice,
                         const std::function<void(QuillonModel::Dependencies&)>& adjust = {}) {
        settings().set("quillonSound", choice);
        launch(nullptr, [&](QuillonModel::Dependencies& deps) {
            deps.sound = makePulseSoundService();
            if (adjust) adjust(deps);
        });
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
    MemoryCredentials credentials;
};

// The float samples of a WAV file as quillon-probe and tv-sim write it.
std::vector<float> wavSamples(const std::string& wav) {
    std::vector<float> samples(wav.size() > 58 ? (wav.size() - 58) / 4 : 0);
    std::memcpy(samples.data(), wav.data() + 58, samples.size() * 4);
    return samples;
}

// Both kinds of viewer get the tone that a player starts while the stream runs: the receiver at
// the captured rate, the box decoded from Opus on the stream clock, where its start lines up with
// the pictures taken at the same host time.
TEST_F(SoundEndToEnd, ReceiverAndBoxGetEveryAppsToneInTimeWithThePictures) {
    TempDir tvDir;
    const auto h264 = tvDir.path() / "picture.h264";
    const auto tvWav = tvDir.path() / "sound.wav";
    const auto tv = startTvSimWithPassword(
        tvDir.path(), kPassword,
        {"--seconds", "10", "--h264", h264.string(), "--wav", tvWav.string()});
    const auto port = waitForTvSimPort(*tv);
    ASSERT_TRUE(port) << tv->errSoFar();

    credentials.secrets["stream-password/"] = kPassword;
    settings().set("appleTVs", nlohmann::json::array(
                                   {{{"name", "Sim"}, {"host", "127.0.0.1"}, {"port", *port}}}));
    // The source outlives this body's locals (the model goes with the fixture), so it shares
    // what it writes.
    struct PictureTimes {
        std::mutex lock;
        std::map<int64_t, uint64_t> hosts;  // picture number -> capture host ticks
    };
    const auto times = std::make_shared<PictureTimes>();
    SyntheticSource::Options picture;
    // A small, slow picture: the test is about time, and it runs beside other streaming tests.
    picture.sizes = {{320, 180}};
    picture.fps = 15;
    picture.stampFrames = true;
    picture.delivered = [times](int64_t frame, uint64_t host) {
        std::lock_guard guard(times->lock);
        times->hosts[frame] = host;
    };
    factories.captureDevice = [picture](const std::string&) {
        return std::make_shared<SyntheticSource>(picture);
    };
    settings().set("quillonDevice", "synthetic");
    std::shared_ptr<WatchedSound> watch;
    launchWithSound("app:*", [&](QuillonModel::Dependencies& deps) {
        watch = std::make_shared<WatchedSound>(deps.sound);
        deps.sound = watch;
        deps.credentials = &credentials;
        deps.makeAppleTVLink = [](const std::string& password) {
            AppleTVLink::Options options;
            options.bindAddress = INADDR_LOOPBACK;
            return std::make_shared<AppleTVLink>(password, options);
        };
    });
    ASSERT_NE(model->sound(), nullptr) << model->soundInfo();
    ASSERT_NE(model->appleTV(), nullptr);
    const int rate = model->soundRate();
    EXPECT_EQ(model->soundInfo(),
              std::string("stereo \u00b7 ") + (rate == 44100 ? "44.1" : "48") + " kHz");

    // The tone starts once the box shows pictures, so its start falls inside the stream; the
    // receiver subscribes once the tone is under way.
    TempDir probeDir;
    const auto probeWav = probeDir.path() / "sound.wav";
    std::unique_ptr<ProbeProcess> player;
    std::unique_ptr<ProbeProcess> probe;
    float loudest = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(tv->ended() && probe && probe->ended()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        loop.advance(QuillonModel::kTickSeconds);
        if (!player && tv->errSoFar().find("first picture") != std::string::npos)
            player = play("Tone");
        if (!probe && watch->onset()) {
            probe = std::make_unique<ProbeProcess>(
                std::vector<std::string>{
                    "--connect", "127.0.0.1:" + std::to_string(model->server().port()), "--want",
                    "sound", "--seconds", "4", "--wav", probeWav.string()},
                probeDir.path());
        }
        if (watch->onset()) loudest = std::max(loudest, model->levels()[0]);
    }
    const auto onset = watch->onset();
    ASSERT_TRUE(onset) << "the tone never reached the capture; tv-sim said: " << tv->errSoFar();
    ASSERT_TRUE(probe);
    // The meters follow the tone: 0.3 is about -10 dB, three quarters of the scale.
    EXPECT_GT(loudest, 0.7f);

    // The receiver: the tone at the captured rate.
    const auto received = probe->wait();
    ASSERT_EQ(received.exitCode, 0) << received.err;
    const std::string probeSound = ProbeProcess::read(probeWav);
    ASSERT_GT(probeSound.size(), 58u);
    EXPECT_EQ(le16(probeSound, 22), 2u);
    EXPECT_EQ(le32(probeSound, 24), uint32_t(rate));
    const auto probeSamples = wavSamples(probeSound);
    ASSERT_GT(probeSamples.size(), size_t(rate) * 4) << "at least two seconds of sound";
    const std::vector<float> probeTail(probeSamples.end() - rate * 2, probeSamples.end());
    // Level and frequency that hold if a busy machine's capture lost a block on the way.
    EXPECT_NEAR(toneLevel(probeTail, 2), 0.3, 0.03);
    EXPECT_NEAR(crossingFrequency(probeTail, 2, rate), 1000, 20);

    // The box: the tone decoded from Opus at 48 kHz, on one time line from the first packet.
    const auto shown = tv->wait();
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const auto summary = nlohmann::json::parse(shown.out);
    SCOPED_TRACE(shown.out);
    const auto& audio = summary["audio"];
    EXPECT_EQ(audio["restarts"], 0);
    EXPECT_EQ(audio["decodeErrors"], 0);
    EXPECT_NEAR(audio["peak"].get<double>(), 0.3, 0.06);
    const std::string tvSound = ProbeProcess::read(tvWav);
    ASSERT_GT(tvSound.size(), 58u);
    EXPECT_EQ(le32(tvSound, 24), 48000u);
    const auto tvSamples = wavSamples(tvSound);
    const auto tvOnset = onsetFrame(tvSamples.data(), tvSamples.size() / 2, 2);
    ASSERT_TRUE(tvOnset) << "no tone in what the box decoded";
    const size_t tvFrames = tvSamples.size() / 2;
    ASSERT_GT(tvFrames, *tvOnset + 48000 * 2) << "two seconds of the tone";
    // A capture that falls behind on a busy machine makes the sender fill the stream with
    // silence and go on with the sound it then gets: the level is measured over the longest
    // stretch of the tone without such a silence, leaving out where it starts.
    const auto silent = silencesIn(tvSamples, 2);
    size_t longestFrom = 0;
    size_t longest = 0;
    for (size_t f = *tvOnset, from = f; f <= tvFrames; ++f) {
        if (f < tvFrames && !silent[f]) continue;
        if (f - from > longest) longestFrom = from, longest = f - from;
        from = f + 1;
    }
    ASSERT_GT(longest, 48000u / 2) << "half a second of the tone without a break";
    const std::vector<float> tvTone(tvSamples.begin() + ptrdiff_t(longestFrom + 960) * 2,
                                    tvSamples.begin() + ptrdiff_t(longestFrom + longest - 960) * 2);
    EXPECT_NEAR(toneAmplitude(tvTone, 2, 48000, 1000), 0.3, 0.03);
    EXPECT_LT(toneAmplitude(tvTone, 2, 48000, 1500), 0.01) << "a tone, not noise";

    // In time with the pictures: the sound at each picture's stream position was taken at the
    // picture's host time. The tone's frames are counted without the sender's silences.
    std::vector<int64_t> toneFrames(tvFrames + 1, 0);  // tone frames before each sample
    for (size_t f = 0; f < tvFrames; ++f) {
        toneFrames[f + 1] = toneFrames[f] + (f >= *tvOnset && !silent[f] ? 1 : 0);
    }
    const double firstPosition = audio["firstPosition"].get<double>();
    const std::string stream = ProbeProcess::read(h264);
    H264Decoder decoder;
    decoder.decodeStream({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()});
    const auto positions = summary["video"]["decodedPositions"].get<std::vector<double>>();
    ASSERT_EQ(decoder.pictures.size(), positions.size());
    std::lock_guard guard(times->lock);
    int compared = 0;
    double worst = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        const int64_t stamp = readSyntheticStamp(decoder.pictures[i].luma.data(), 320);
        const auto host = times->hosts.find(stamp);
        ASSERT_NE(host, times->hosts.end()) << "picture " << i << " reads as number " << stamp;
        const double sample = positions[i] - firstPosition;
        if (sample < double(*tvOnset) || sample >= double(tvFrames) || silent[size_t(sample)])
            continue;
        // The box plays 48 kHz; the capture ran at its own rate.
        const auto captured = watch->hostOfToneFrame(
            int64_t(double(toneFrames[size_t(sample)]) * rate / AppleTVLink::kStreamRate), rate);
        if (!captured) continue;
        worst = std::max(worst, std::abs(*captured - HostTime::seconds(host->second)));
        ++compared;
    }
    EXPECT_GT(compared, 30) << "two seconds of pictures while the tone played";
    EXPECT_LT(worst, 0.040) << "seconds between the sound's and the pictures' host times";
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

// A JACK program on the run's PipeWire (jack_simple_client under pw-jack: 240 Hz left, 720 Hz
// right, at 0.2) is offered under its JACK client name, and once chosen a receiver gets its
// sound.
TEST_F(SoundEndToEnd, AJackProgramIsOfferedByItsClientNameAndItsSoundReachesTheReceiver) {
    const char* server = std::getenv("QUILLON_TEST_PIPEWIRE_SERVER");
    const char* remote = std::getenv("QUILLON_TEST_PIPEWIRE_REMOTE");
    if (!server || !*server || !remote || !*remote)
        GTEST_SKIP() << "PipeWire is not running in this test run";
    const auto jack = std::make_unique<ProbeProcess>(
        "/usr/bin/env",
        std::vector<std::string>{"PIPEWIRE_REMOTE=" + std::string(remote), "pw-jack",
                                 "jack_simple_client", "Ardourish"},
        playerDir.path());
    launchWithSound("app:jack:Ardourish", [&](QuillonModel::Dependencies& deps) {
        deps.sound = makePulseSoundService(server, remote);
    });
    ASSERT_TRUE(tickUntil([&] { return model->sound() != nullptr; })) << model->soundInfo();
    const auto& choices = model->soundChoices();
    EXPECT_NE(std::find(choices.begin(), choices.end(),
                        VideoSource{"app:jack:Ardourish", "App: Ardourish"}),
              choices.end());
    EXPECT_EQ(model->soundInfo(), "stereo · 48 kHz");

    TempDir probeDir;
    const auto wav = probeDir.path() / "sound.wav";
    ProbeProcess probe({"--connect", "127.0.0.1:" + std::to_string(model->server().port()),
                        "--want", "sound", "--seconds", "3", "--wav", wav.string()},
                       probeDir.path());
    while (!probe.ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        loop.advance(QuillonModel::kTickSeconds);
    }
    ASSERT_EQ(probe.wait().exitCode, 0);
    const auto samples = wavSamples(ProbeProcess::read(wav));
    ASSERT_GT(samples.size(), size_t(48000) * 2) << "at least a second of sound";
    const std::vector<float> tail(samples.end() - 48000 * 2, samples.end());
    EXPECT_NEAR(cleanestToneAmplitude(tail, 2, 48000, 240), 0.2, 0.02);
    const std::vector<float> right(tail.begin() + 1, tail.end());
    EXPECT_NEAR(cleanestToneAmplitude(right, 2, 48000, 720), 0.2, 0.02);
}

// A PulseAudio daemon of this test's own, with one input, that the test can take away.
class PrivatePulseServer {
  public:
    static constexpr const char* kInput = "Gone Input";

    std::string address() const { return "unix:" + (dir_.path() / "native").string(); }
    // Starts the daemon and waits until it lists its input. False when it ended instead.
    bool start() {
        // A bus that is not there: the run's session bus already has a PulseAudio on it.
        daemon_ = std::make_unique<ProbeProcess>(
            "/usr/bin/env",
            std::vector<std::string>{
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_.path() / "no-bus").string(),
                "/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                "--use-pid-file=no", "--system=no", "--realtime=no", "--high-priority=no",
                "--log-target=stderr", "-L",
                "module-native-protocol-unix auth-anonymous=1 socket=" +
                    (dir_.path() / "native").string(),
                "-L",
                "module-null-source source_name=gone description='" + std::string(kInput) + "'"},
            dir_.path());
        const auto probe = makePulseSoundService(address());
        return eventually([&] { return !probe->devices().empty() || daemon_->ended(); },
                          std::chrono::seconds(30)) &&
               !daemon_->ended();
    }
    std::string log() const { return daemon_ ? daemon_->errSoFar() : std::string(); }
    // The daemon is killed: its clients see the connection drop.
    void kill() { daemon_.reset(); }

  private:
    TempDir dir_;
    std::unique_ptr<ProbeProcess> daemon_;
};

TEST_F(SoundEndToEnd, CaptureEndsWithItsServerAndIsTakenUpWhenTheServerIsBack) {
    PrivatePulseServer server;
    ASSERT_TRUE(server.start()) << server.log();
    settings().set("quillonSound", PrivatePulseServer::kInput);
    auto watch = std::make_shared<WatchedSound>(makePulseSoundService(server.address()));
    launch(nullptr, [&](QuillonModel::Dependencies& deps) { deps.sound = watch; });
    ASSERT_NE(model->sound(), nullptr) << model->soundInfo();
    const std::string running = model->soundInfo();
    EXPECT_EQ(running.substr(0, 10), "2 channels") << running;
    ASSERT_TRUE(eventually([&] { return watch->blocks() > 0; }));

    server.kill();
    ASSERT_TRUE(eventually([&] { return model->sound()->ended(); }))
        << "the capture ends with its server";
    // A sound check while the server is away finds no input to take.
    for (int tick = 0; tick < 7; ++tick) loop.advance(QuillonModel::kTickSeconds);
    EXPECT_TRUE(!model->sound() || model->sound()->ended()) << model->soundInfo();

    ASSERT_TRUE(server.start()) << server.log();
    ASSERT_TRUE(tickUntil([&] { return model->sound() && !model->sound()->ended(); }))
        << model->soundInfo();
    EXPECT_EQ(model->soundInfo(), running);
    const uint64_t before = watch->blocks();
    EXPECT_TRUE(eventually([&] { return watch->blocks() > before; })) << "sound flows again";
}

}  // namespace
}  // namespace quillon
