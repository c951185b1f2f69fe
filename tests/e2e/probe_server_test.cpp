// The probe binary against a real QuillonServer on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "probe_process.h"
#include "receiver/quillon_server.h"
#include "wav_expect.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kSps{0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x50, 0x05, 0xbb};
const Bytes kPps{0x68, 0xeb, 0xe3, 0xcb};
const Bytes kIdrA{0x65, 0x88, 0x80, 0x40};
const Bytes kIdrB{0x65, 0x00, 0x6e, 0x22, 0x10};
const Bytes kSliceA{0x41, 0x9a, 0x02};
const Bytes kSliceB{0x41, 0x9a, 0x04, 0x11};
const Bytes kStartCode{0, 0, 0, 1};

// Packs a frame the way these tests hand pictures to the server: one count byte, then each
// parameter set behind a 16-bit length, then a 32-bit picture length and the picture, itself a run
// of units each behind a 32-bit length. For example, {kSps, kPps} with {kIdrA, kIdrB} makes 1 +
// (2+10) + (2+4) + 4 + (4+4) + (4+5) = 40 bytes.
EncodedFrame frame(const std::vector<Bytes>& parameterSets, const std::vector<Bytes>& units,
                   bool keyframe) {
    EncodedFrame f;
    f.keyframe = keyframe;
    f.width = 1280;
    f.height = 720;
    // The count is cast to one byte and the lengths to 16 and 32 bits, so only inputs within those
    // ranges come out intact.
    f.data.push_back(uint8_t(parameterSets.size()));
    for (const auto& set : parameterSets) {
        appendU16(f.data, uint16_t(set.size()));
        appendBytes(f.data, set);
    }
    Bytes picture;
    for (const auto& unit : units) {
        appendU32(picture, uint32_t(unit.size()));
        appendBytes(picture, unit);
    }
    appendU32(f.data, uint32_t(picture.size()));
    appendBytes(f.data, picture);
    return f;
}

// Fixture holding one loopback server per test; `server` is declared last, so the fixture releases
// it before `keyframeRequests`, the counter its keyframe callback writes through `this`, and
// before `dir`, which every probe's output files live in.
class ProbeAgainstServer : public testing::Test {
  protected:
    void SetUp() override {
        server = std::make_shared<QuillonServer>(nullptr, "Probe Test", QuillonServer::Reach::loopback);
        server->setOnKeyframeRequest([this] { ++keyframeRequests; });
        server->setPictureSource("Pro Tools Video", true);
        server->start();
        // A port of 0 means start() did not get a listening socket; problem() supplies the reason
        // for the failure message.
        ASSERT_NE(server->port(), 0) << server->problem();
    }

    std::string endpoint() const { return "127.0.0.1:" + std::to_string(server->port()); }

    TempDir dir;
    std::atomic<int> keyframeRequests{0};
    std::shared_ptr<QuillonServer> server;
};

TEST_F(ProbeAgainstServer, WritesPicturesAsAnnexBAndSoundAsWav) {
    const auto h264 = dir.path() / "out.h264";
    const auto wav = dir.path() / "out.wav";
    ProbeProcess probe(
        {"--connect", endpoint(), "--pings", "3", "--ping-interval", "20", "--frames", "4",
         "--seconds", "20", "--h264", h264.string(), "--wav", wav.string()},
        dir.path());
    // Sound and pictures are sent only once the server counts the probe as both a picture and a
    // sound subscriber, so the expected counts below do not depend on how quickly the probe
    // connects.
    ASSERT_TRUE(eventually([&] {
        const auto counts = server->counts();
        return counts.picture == 1 && counts.sound == 1;
    })) << "the probe never subscribed";

    const std::vector<float> blockA{0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f};
    const std::vector<float> otherFormat{0.75f, 0.75f, 0.75f};
    const std::vector<float> blockB{0.125f, 0.0f};
    // Three blocks in two formats: 3 + 3 + 1 = 7 frames are counted and one block is skipped,
    // while the WAV holds only the 48 kHz stereo ones, 3 + 1 frames or 8 floats.
    server->sendSound(blockA, 3, 2, 48000, 1.0);
    server->sendSound(otherFormat, 3, 1, 44100, 1.1);
    server->sendSound(blockB, 1, 2, 48000, 1.2);

    EncodedFrame broken = frame({}, {kSliceB}, false);
    broken.data.push_back(0xff);  // a byte beyond the picture length
    // The frames' data comes to 40 + 12 + 14 + 13 = 79 bytes, above the 72 checked for "bytes".
    server->send(frame({kSps, kPps}, {kIdrA, kIdrB}, true), 2.0);
    server->send(frame({}, {kSliceA}, false), 2.033);
    server->send(broken, 2.066);
    // The last frame's size is the one the summary reports, 640 by 360, not the 1280 by 720 of the
    // earlier frames.
    auto last = frame({}, {kSliceB}, false);
    last.width = 640;
    last.height = 360;
    server->send(last, 2.1);

    const auto result = probe.wait();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["hello"], true);
    EXPECT_EQ(summary["version"], 2);
    EXPECT_EQ(summary["screenTiming"], true);
    EXPECT_EQ(summary["sourceName"], "Pro Tools Video");
    EXPECT_EQ(summary["pictures"], 4);
    EXPECT_EQ(summary["keyframes"], 1);
    EXPECT_EQ(summary["malformed"], 1);
    EXPECT_EQ(summary["width"], 640);
    EXPECT_EQ(summary["height"], 360);
    EXPECT_EQ(summary["soundBlocks"], 3);
    EXPECT_EQ(summary["soundFrames"], 7);
    EXPECT_EQ(summary["soundSkipped"], 1);
    EXPECT_EQ(summary["soundRate"], 48000);
    EXPECT_EQ(summary["soundChannels"], 2);
    EXPECT_EQ(summary["pingsSent"], 3);
    EXPECT_EQ(summary["pongs"], 3);
    EXPECT_GT(summary["rttMinMs"].get<double>(), 0);
    EXPECT_LE(summary["rttMinMs"].get<double>(), summary["rttAvgMs"].get<double>());
    EXPECT_LE(summary["rttAvgMs"].get<double>(), summary["rttMaxMs"].get<double>());
    EXPECT_GT(summary["bytes"].get<uint64_t>(), 4 * 18u);
    EXPECT_NE(result.err.find("hello: version 2, screen timing on, source \"Pro Tools Video\""),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("pong 3: round trip"), std::string::npos) << result.err;

    Bytes expected;
    // The broken frame's unit is absent from this list: kSliceB appears only once, from `last`,
    // behind a start code like every other unit, with the parameter sets first.
    for (const auto* unit : {&kSps, &kPps, &kIdrA, &kIdrB, &kSliceA, &kSliceB}) {
        appendBytes(expected, kStartCode);
        appendBytes(expected, *unit);
    }
    const std::string written = ProbeProcess::read(h264);
    EXPECT_EQ(Bytes(written.begin(), written.end()), expected);
    expectFloatWav(ProbeProcess::read(wav), 48000, 2,
                   {0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f, 0.125f, 0.0f});

    // After the probe exits, the server's subscriber count has to fall back to zero.
    EXPECT_TRUE(eventually([&] { return server->counts().picture == 0; }))
        << "the server still counts the probe after it left";
}

TEST_F(ProbeAgainstServer, SendsKeyframeRequestsAndSubscribesToNothingWithWantNone) {
    // With a request every 0.05 seconds over a run of 0.5 seconds, at least two requests are
    // expected to be sent.
    ProbeProcess probe({"--connect", endpoint(), "--want", "none", "--pings", "0",
                        "--keyframe-every", "0.05", "--seconds", "0.5"},
                       dir.path());
    const auto result = probe.wait();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["pictures"], 0);
    EXPECT_EQ(summary["pongs"], 0);
    const int sent = summary["keyframeRequests"];
    EXPECT_GE(sent, 2);
    // Subscribing to nothing asks for no keyframe: every request the server passed on is the
    // probe's, and requests close together are passed on as one.
    EXPECT_TRUE(eventually([&] { return keyframeRequests >= 1; })) << sent << " sent";
    // The fixture's counter can be at most the number the probe sent, since coalescing only merges
    // requests.
    EXPECT_LE(keyframeRequests, sent);
    EXPECT_EQ(server->counts().picture, 0);
}

// A TCP listener on loopback that accepts one connection and closes it without a word.
class SilentListener {
  public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address is zero-initialised, so its port is 0 and bind lets the system choose a free
        // one, which getsockname then reads back.
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    // A backlog of one is enough for the single probe connection.
    void listen() { ::listen(fd_, 1); }
    void acceptAndClose() {
        // Blocks until the probe connects, then closes at once, so the probe sees the connection
        // end without receiving anything.
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client >= 0) ::close(client);
    }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(ProbeFailures, RefusedConnectionIsOneLineAndNonZero) {
    TempDir dir;
    // Keeping the socket bound for the whole test keeps the port reserved, so nothing else can
    // start listening on it.
    SilentListener bound;  // bound but not listening: connecting is refused
    ProbeProcess probe({"--connect", "127.0.0.1:" + std::to_string(bound.port())}, dir.path());
    const auto result = probe.wait();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quillon-probe: Couldn't connect to 127.0.0.1:" +
                              std::to_string(bound.port()) + " (Connection refused).\n");
}

TEST(ProbeFailures, SenderThatHangsUpWithoutHelloIsAnError) {
    TempDir dir;
    SilentListener listener;
    listener.listen();
    ProbeProcess probe(
        {"--connect", "127.0.0.1:" + std::to_string(listener.port()), "--seconds", "5"},
        dir.path());
    // The probe's --seconds 5 bounds its run, so the wait ends even if it hangs on the closed
    // connection.
    listener.acceptAndClose();
    const auto result = probe.wait();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("quillon-probe: The sender sent no hello.\n"), std::string::npos)
        << result.err;
}

TEST(ProbeFailures, BadArgumentsAreOneLineAndNonZero) {
    TempDir dir;
    // An invalid --want value must be rejected with exit code 1 and one line on stderr, with
    // nothing on stdout.
    ProbeProcess probe({"--connect", "127.0.0.1:80", "--want", "video"}, dir.path());
    const auto result = probe.wait();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        result.err,
        "quillon-probe: --want needs picture, sound, both or none, got \"video\" (see --help)\n");
}

TEST(ProbeFailures, UnwritableOutputFailsBeforeConnecting) {
    TempDir dir;
    // The parent directory is never created, so creating the output file fails with "No such file
    // or directory".
    const auto path = dir.path() / "no-such-dir" / "out.h264";
    ProbeProcess probe({"--connect", "127.0.0.1:9", "--h264", path.string()}, dir.path());
    const auto result = probe.wait();
    EXPECT_EQ(result.exitCode, 1);
    // The stderr output must be exactly this one line, so no connection message can come before
    // it.
    EXPECT_EQ(result.err, "quillon-probe: Couldn't create " + path.string() +
                              " (No such file or directory).\n");
}

}  // namespace
}  // namespace quillon
