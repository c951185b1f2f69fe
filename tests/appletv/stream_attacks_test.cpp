// Attacks on the sealed stream from other ports of the same host: replayed datagrams, key-offer
// floods and resend requests asking for far more than they weigh.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "appletv/datagram_format.h"
#include "appletv/packetizer.h"
#include "loopback_viewer.h"
#include "receive_waits.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr std::string_view kPassword = "abcd-efgh-jkmn";


// A stranger's cipher: a secret nobody else holds, under the id the sender uses.
std::unique_ptr<StreamCipher> strangerCipher() {
    StreamCipher::Secret secret;
    secret.fill(0x66);
    return std::make_unique<StreamCipher>(std::map<uint8_t, StreamCipher::Secret>{{2, secret}}, 2);
}

// The link's stream on loopback with its receive loop. The packetizer's clock stands still unless
// a test moves it, so resend budgets are counted exactly; the cipher keeps the host clock.
class StreamAttack : public ::testing::Test {
  protected:
    void SetUp() override {
        udp = std::make_shared<UDPSender>(0, UDPSender::Clock{}, INADDR_LOOPBACK);
        udp->attach(StreamCipher::forSender(kPassword));
        sender = loopbackAddress(udp->localPort());
        pk = std::make_unique<Packetizer>(2, std::nullopt, 48000, udp, Codec::opus, 128000,
                                          [t = ticks] { return t->load(); });
        pk->setSleep([](std::chrono::microseconds) {});
        pk->setOnKeyframeRequest([this] { ++keyframeRequests; });
        pk->startRecovery();
        viewer = std::make_unique<LoopbackViewer>(kPassword);
        ASSERT_TRUE(viewer->exchangeKeys(sender));
    }

    void TearDown() override { pk->stopRecovery(); }

    Bytes sealedByViewer(const Bytes& message) const {
        Bytes out(message.size() + kEnvelopeOverhead);
        out.resize(size_t(std::max(0, viewer->cipher()->seal(message, out, peerKey(sender)))));
        return out;
    }

    void report() {
        viewer->send(sender, reportMessage(100, 0, false));
        ASSERT_TRUE(eventually([&] { return holds(udp->livePeers(), viewer->address()); }));
        viewer->drain(100ms);
    }

    void pushPackets(int packets) {
        const std::vector<float> block(size_t(240 * packets) * 2, 0.2f);
        pk->push(block.data(), 240 * packets, 2);
    }

    // Waits until the receive loop has served everything sent before: a keyframe request goes
    // through and is counted.
    void settle() {
        const int before = keyframeRequests;
        viewer->send(sender, keyframeRequest());
        ASSERT_TRUE(eventually([&] { return keyframeRequests > before; }));
    }

    std::shared_ptr<std::atomic<uint64_t>> ticks = std::make_shared<std::atomic<uint64_t>>(1'000'000'000);
    std::shared_ptr<UDPSender> udp;
    sockaddr_in sender{};
    std::unique_ptr<Packetizer> pk;
    std::unique_ptr<LoopbackViewer> viewer;
    std::atomic<int> keyframeRequests{0};
};

TEST_F(StreamAttack, ACapturedReportSentFromAnotherPortMakesNoPeer) {
    const Bytes captured = sealedByViewer(reportMessage(100, 0, false));
    viewer->sendRaw(sender, captured);
    ASSERT_TRUE(eventually([&] { return holds(udp->livePeers(), viewer->address()); }));

    std::vector<std::unique_ptr<LoopbackSocket>> replayers;
    for (int i = 0; i < 10; ++i) {
        replayers.push_back(std::make_unique<LoopbackSocket>());
        replayers.back()->sendTo(sender, captured);
    }
    settle();
    EXPECT_EQ(udp->livePeers().size(), 1u) << "no replaying port became a peer";
    viewer->drain(50ms);
    pushPackets(20);
    for (const auto& replayer : replayers) {
        while (const auto datagram = replayer->receive(100)) {
            EXPECT_TRUE(hasMagic(*datagram, kKeyOfferKind)) << "a replayer gets at most a key offer";
        }
    }
}

TEST_F(StreamAttack, ARequestSentAgainIsServedOnce) {
    report();
    pushPackets(4);
    viewer->drain(100ms);
    const Bytes request = sealedByViewer(keyframeRequest());
    for (int i = 0; i < 6; ++i) viewer->sendRaw(sender, request);
    // A fresh request behind them: once it is served, the replays have been read.
    viewer->send(sender, resendRequest(kAudioResendKind, std::vector<uint32_t>{1}));
    std::optional<Bytes> resent;
    while ((resent = viewer->receive(2s)) && hasMagic(*resent, kLayoutKind)) {
    }
    ASSERT_TRUE(resent);
    EXPECT_EQ(keyframeRequests, 1);
}

TEST_F(StreamAttack, AKeyOfferFloodLeavesThePairedBoxReadingEverything) {
    report();
    std::vector<std::unique_ptr<LoopbackSocket>> ports;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        const auto stranger = strangerCipher();
        Bytes offer(kKeyOfferSize);
        stranger->writeOffer(offer.data(), 2, true);
        ports.push_back(std::make_unique<LoopbackSocket>());
        ports.back()->sendTo(sender, offer);
    }
    settle();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int answered = 0;
    for (const auto& port : ports) answered += port->receive(0) ? 1 : 0;
    // One second's worth of offers at once, then the rate for the time the flood took.
    EXPECT_LE(answered, int(OfferLimiter::kTotalPerSecond * (1 + seconds)) + 1) << "in " << seconds << " s";

    viewer->drain(100ms);
    pushPackets(30);
    int audio = 0;
    while (audio < 30) {
        const auto message = viewer->receive(5s);  // a bound for a slow machine, not a pace
        if (!message) break;
        if (hasMagic(*message, kAudioKind)) ++audio;
    }
    EXPECT_EQ(audio, 30) << "every packet still opens for the paired box";
}

TEST_F(StreamAttack, ResendsStayWithinTheViewersBudget) {
    report();
    // About 2.3 MB of pictures; the clock stands still, so the budget is the floor, 1 MiB.
    constexpr size_t kFragments = 2000;
    pk->sendVideoFrame(EncodedFrame{Bytes(kFragments * kFragmentPayloadSize, 7), true, 480.0, 64, 48});
    viewer->drain(200ms);

    size_t resentBytes = 0;
    for (uint32_t first = 0; first < kFragments; first += 100) {
        std::vector<uint32_t> numbers(100);
        std::iota(numbers.begin(), numbers.end(), first);
        // Reports keep the viewer live however long this takes; they cost no budget.
        viewer->send(sender, reportMessage(100, 0, false));
        viewer->send(sender, resendRequest(kVideoResendKind, numbers));
        for (const auto& message : viewer->drain(100ms)) {
            if (hasMagic(message, kVideoKind)) resentBytes += message.size();
        }
    }
    EXPECT_LE(resentBytes, size_t(ResendBudget::kFloorBytesPerSecond));
    EXPECT_GE(resentBytes, size_t(ResendBudget::kFloorBytesPerSecond) - kMaxFragmentSize)
        << "the budget itself is served";

    // A second later the viewer may have another second's worth.
    *ticks += 1'000'000'000;
    viewer->send(sender, reportMessage(100, 0, false));
    viewer->send(sender, resendRequest(kVideoResendKind, std::vector<uint32_t>{0, 1, 2}));
    size_t later = 0;
    for (const auto& message : viewer->drain(100ms)) later += hasMagic(message, kVideoKind) ? 1 : 0;
    EXPECT_EQ(later, 3u);
}

}  // namespace
}  // namespace quillon
