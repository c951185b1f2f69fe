/*
 * Drives a Packetizer and its UDPSender over loopback with LoopbackViewer clients that exchange
 * keys, report, and send resend and keyframe requests, then checks what the receive loop answers
 * and records. The ReceiveLoop fixture starts the loop in SetUp under a frozen clock and stops it
 * in TearDown. Its helpers build viewers in steps, keyedViewer then watchingViewer, because only a
 * viewer that has reported is a live peer and gets answers. Since the loop handles datagrams in
 * arrival order, tests prove a datagram was handled or ignored by following it with one whose
 * effect is visible, such as a marker resend or a keyframe request. Two standalone tests cover
 * socket closing and the receiver table's timing under a hand-driven clock.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "appletv/datagram_format.h"
#include "appletv/packetizer.h"
#include "base/bytes.h"
#include "loopback_viewer.h"
#include "receive_waits.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPassword = "abcd-efgh-jkmn";

// Audio sequence number from a packet header, or nothing when the message does not parse as one;
// videoSeqOf does the same with fragment headers.
std::optional<uint32_t> audioSeq(std::span<const uint8_t> message) {
    const auto header = PacketHeader::read(message);
    return header ? std::optional(header->seq) : std::nullopt;
}

std::optional<uint32_t> videoSeqOf(std::span<const uint8_t> message) {
    const auto header = FragmentHeader::read(message);
    return header ? std::optional(header->seq) : std::nullopt;
}

// A sealed stream on loopback with its receive loop running, as the link runs it.
class ReceiveLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        // Time stands still: viewers stay live however long a loaded machine takes.
        const auto still = [] { return uint64_t(1'000'000'000'000); };
        // Port 0 lets the sender take a free port, read back through localPort for the viewers to
        // target.
        udp = std::make_shared<UDPSender>(0, still, INADDR_LOOPBACK);
        udp->attach(StreamCipher::forSender(kPassword));
        sender = loopbackAddress(udp->localPort());
        pk = std::make_unique<Packetizer>(2, std::nullopt, 48000, udp, Codec::opus, 128000, still);
        // A no-op sleep removes pacing delays, so pushed audio and sent frames go out as fast as
        // the packetizer produces them.
        pk->setSleep([](std::chrono::microseconds) {});
        pk->setOnKeyframeRequest([this] { ++keyframeRequests; });
        // Starts the receive loop; the stopRecovery in TearDown ends it and closes the sender's
        // socket, as ReceiveLoopLifetime checks.
        pk->startRecovery();
    }

    void TearDown() override { pk->stopRecovery(); }

    // A viewer that knows the password and has exchanged keys, but has not reported.
    std::unique_ptr<LoopbackViewer> keyedViewer(std::string_view password = kPassword) {
        auto viewer = std::make_unique<LoopbackViewer>(password);
        // The exchange is only an expectation and the viewer is returned either way, so a failed
        // exchange is reported here rather than stopping the test.
        EXPECT_TRUE(viewer->exchangeKeys(sender));
        return viewer;
    }

    // A viewer that has reported: a live peer.
    std::unique_ptr<LoopbackViewer> watchingViewer() {
        auto viewer = keyedViewer();
        viewer->send(sender, reportMessage(100, 0, false));
        // Waits until the report has made the viewer a live peer, then drains the layout and
        // anything else sent on arrival so later reads start clean.
        EXPECT_TRUE(eventually([&] { return holds(udp->livePeers(), viewer->address()); }));
        viewer->drain(100ms);
        return viewer;
    }

    // The next message that is not the layout message, which goes out every second.
    static std::optional<std::vector<uint8_t>> nextPacket(LoopbackViewer& viewer) {
        for (int i = 0; i < 10; ++i) {
            auto message = viewer.receive(10s);  // a bound for a loaded machine
            // A timeout also returns at once; only after ten layout messages in a row does it give
            // up.
            if (!message || !hasMagic(*message, kLayoutKind)) return message;
        }
        return std::nullopt;
    }

    void pushPackets(int packets) {
        // Each packet is 240 frames of two interleaved channels, so n packets need 480·n floats
        // and yield audio numbers 0 to n−1.
        const std::vector<float> block(size_t(240 * packets) * 2, 0.2f);
        pk->push(block.data(), 240 * packets, 2);
    }

    std::shared_ptr<UDPSender> udp;
    sockaddr_in sender{};
    std::unique_ptr<Packetizer> pk;
    std::atomic<int> keyframeRequests{0};
};

TEST_F(ReceiveLoop, ReportsRegisterAndRefreshViewers) {
    auto viewer = keyedViewer();
    const auto address = addressString(viewer->address());
    viewer->send(sender, reportMessage(120, 3, true, "2.0", 4, "Living room"));
    // The record's fields follow the report's arguments in order: buffer 120 ms, 3 lost, mtc set,
    // version "2.0", kind 4 and the name.
    ASSERT_TRUE(eventually([&] { return pk->receivers().size() == 1; }));
    EXPECT_TRUE(holds(udp->livePeers(), viewer->address()));
    auto far = pk->receivers().front();
    EXPECT_EQ(far.address, address);
    EXPECT_EQ(far.bufferMs, 120);
    EXPECT_EQ(far.lost, 3);
    EXPECT_TRUE(far.mtc);
    EXPECT_EQ(far.version, "2.0");
    EXPECT_EQ(far.kind, 4);
    EXPECT_EQ(far.name, "Living room");

    // A new viewer is told the layout without waiting for the next second.
    bool layout = false;
    for (const auto& message : viewer->drain(300ms))
        layout = layout || hasMagic(message, kLayoutKind);
    EXPECT_TRUE(layout);

    // A later report replaces the record; a name that is not UTF-8 is read leniently.
    const uint8_t badName[] = {0xFF, 'a'};
    // Leaving version and name out clears both and resets kind to 0, so each report replaces the
    // whole record rather than merging into it.
    auto report = reportMessage(80, 5, false, std::nullopt);
    viewer->send(sender, report);
    ASSERT_TRUE(eventually([&] { return pk->receivers().front().bufferMs == 80; }));
    far = pk->receivers().front();
    EXPECT_EQ(far.lost, 5);
    EXPECT_FALSE(far.mtc);
    EXPECT_EQ(far.version, std::nullopt);
    EXPECT_EQ(far.name, std::nullopt);
    EXPECT_EQ(far.kind, 0);

    report = reportMessage(60, 5, false, "", 1,
                           std::string_view(reinterpret_cast<const char*>(badName), 2));
    viewer->send(sender, report);
    ASSERT_TRUE(eventually([&] { return pk->receivers().front().bufferMs == 60; }));
    // The 0xFF byte gives way to a three-byte replacement sequence, and the valid 'a' after it is
    // kept.
    EXPECT_EQ(pk->receivers().front().name,
              "\xEF\xBF\xBD"
              "a");
    // Three reports from one address still make exactly one receiver and one live peer.
    EXPECT_EQ(pk->receivers().size(), 1u);
    EXPECT_EQ(udp->livePeers().size(), 1u);
}

TEST_F(ReceiveLoop, ResendRequestsAreAnsweredFromTheHistories) {
    auto viewer = watchingViewer();
    // Ten packets give audio numbers 0 to 9, and the 5000-byte keyframe five fragments numbered 0
    // to 4, so 9999 and 777 are never served.
    pushPackets(10);
    pk->sendVideoFrame(EncodedFrame{std::vector<uint8_t>(5000, 9), true, 480.0, 64, 48});
    viewer->drain(200ms);

    auto partial = resendRequest(kAudioResendKind, std::vector<uint32_t>{4, 6, 8});
    // The count field at offset 4 is rewritten after building, so the request claims more or fewer
    // numbers than its bytes carry.
    putU16(partial.data() + 4, 10);  // claims ten numbers, carries three
    auto overrun = resendRequest(kVideoResendKind, std::vector<uint32_t>{});
    putU16(overrun.data() + 4, 0xFFFF);
    struct Case {
        const char* name;
        std::vector<uint8_t> request;
        char kind;
        std::vector<uint32_t> served;
    };
    const Case cases[] = {
        {"audio",
         resendRequest(kAudioResendKind, std::vector<uint32_t>{2, 5, 9999}),
         kAudioResendKind,
         {2, 5}},
        {"video",
         resendRequest(kVideoResendKind, std::vector<uint32_t>{1, 3, 777}),
         kVideoResendKind,
         {1, 3}},
        {"audio count beyond the datagram", partial, kAudioResendKind, {4, 6, 8}},
        {"video count without numbers", overrun, kVideoResendKind, {}},
        {"audio numbers never sent",
         resendRequest(kAudioResendKind, std::vector<uint32_t>{10, 0xFFFFFFFF}),
         kAudioResendKind,
         {}},
    };
    // Each request is followed by one for a known packet, so an answer left out is seen.
    const auto marker = resendRequest(kAudioResendKind, std::vector<uint32_t>{7});
    std::vector<uint8_t> kept(kAudioPacketBufferSize);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        viewer->send(sender, c.request);
        viewer->send(sender, marker);
        // Each served datagram must equal the packetizer's stored copy byte for byte, not merely
        // carry the right number.
        for (const uint32_t seq : c.served) {
            const auto message = nextPacket(*viewer);
            ASSERT_TRUE(message);
            if (c.kind == kAudioResendKind) {
                EXPECT_EQ(audioSeq(*message), seq);
                // kept is cut to the copied length for the comparison and restored to full size
                // afterwards, ready for the next copy.
                kept.resize(
                    pk->copyAudioPacket(seq, std::span(kept.data(), kAudioPacketBufferSize)));
            } else {
                EXPECT_EQ(videoSeqOf(*message), seq);
                kept.resize(pk->copyVideoFragment(seq, std::span(kept.data(), kMaxFragmentSize)));
            }
            EXPECT_EQ(*message, kept);
            kept.resize(kAudioPacketBufferSize);
        }
        const auto message = nextPacket(*viewer);
        ASSERT_TRUE(message);
        // The marker's packet 7 must come right after the served list, so no answer beyond that
        // list was sent for this case.
        EXPECT_EQ(audioSeq(*message), 7u);
    }
}

TEST_F(ReceiveLoop, RequestsForOverwrittenSlotsAreIgnored) {
    auto viewer = watchingViewer();
    // 4097 packets give numbers 0 to 4096; with 4096 slots, packet 4096 sits in the slot that held
    // packet 0.
    pushPackets(4097);
    const EncodedFrame big{std::vector<uint8_t>(1024 * kFragmentPayloadSize, 1), true, 0.0, 64, 48};
    // Eight frames of 1024 fragments give numbers 0 to 8191, and the 10-byte frame's single
    // fragment takes 8192, over the slot of 0 in 8192 slots.
    for (int i = 0; i < 8; ++i) pk->sendVideoFrame(big);
    pk->sendVideoFrame(EncodedFrame{std::vector<uint8_t>(10, 2), false, 0.0, 64, 48});
    viewer->drain(200ms);
    // Filling the histories may take longer than a viewer lives without reporting.
    viewer->send(sender, reportMessage(100, 0, false));
    ASSERT_TRUE(eventually([&] { return holds(udp->livePeers(), viewer->address()); }));
    viewer->drain(100ms);

    struct Case {
        char kind;
        uint32_t capacity;
    };
    for (const auto& c : {Case{kAudioResendKind, 4096}, Case{kVideoResendKind, 8192}}) {
        SCOPED_TRACE(c.kind);
        // On a slow machine all of the above can outlast a heard viewer's 6 s: it reports again,
        // as a box does every second.
        viewer->send(sender, reportMessage(100, 0, false));
        // Served in order: had number 0 been answered, it would come first.
        viewer->send(sender, resendRequest(c.kind, std::vector<uint32_t>{0, c.capacity}));
        const auto message = nextPacket(*viewer);
        ASSERT_TRUE(message);
        // Only the newer number comes back, because the slot for 0 now holds the packet numbered
        // by the capacity.
        EXPECT_EQ(c.kind == kAudioResendKind ? audioSeq(*message) : videoSeqOf(*message),
                  c.capacity);
    }
}

TEST_F(ReceiveLoop, ResendsWhileTheStreamFlowsAreWholeDatagrams) {
    auto viewer = watchingViewer();
    // Sound and pictures keep overwriting the histories while the loop reads them.
    std::thread stream([&] {
        const std::vector<float> block(480 * 2, 0.3f);
        const EncodedFrame picture{std::vector<uint8_t>(20000, 5), false, 0.0, 64, 48};
        // 300 rounds of 480 frames make 600 audio packets of 240 frames each, numbered 0 to 599.
        for (int i = 0; i < 300; ++i) {
            pk->push(block.data(), 480, 2);
            pk->sendVideoFrame(picture);
        }
    });
    std::vector<uint32_t> wanted(40);
    std::iota(wanted.begin(), wanted.end(), 0u);
    for (int i = 0; i < 30; ++i) {
        // Numbers 0 to 39 of each kind, thirty times over, are requested while the writer thread
        // keeps replacing those slots.
        viewer->send(sender, resendRequest(kAudioResendKind, wanted));
        viewer->send(sender, resendRequest(kVideoResendKind, wanted));
        std::this_thread::sleep_for(2ms);
    }
    stream.join();
    for (const auto& message : viewer->drain(200ms)) {
        if (const auto header = PacketHeader::read(message)) {
            // Every audio answer must carry a number actually produced and the fixed frame count,
            // which a copy mixed from two packets would not.
            EXPECT_LT(header->seq, 600u);
            EXPECT_EQ(header->framesPerPacket, 240);
        } else if (const auto fragment = FragmentHeader::read(message)) {
            EXPECT_EQ(fragment->count, 18);
            // 20000 bytes make 18 fragments, 17 full and a last one of 280, so each full payload
            // is 1160 bytes.
            EXPECT_EQ(message.size(),
                      kVideoHeaderSize + (fragment->index == 17 ? 280 : kFragmentPayloadSize));
        }
    }
}

TEST_F(ReceiveLoop, KeyframeRequestsReachTheCallback) {
    auto viewer = watchingViewer();
    viewer->send(sender, keyframeRequest());
    ASSERT_TRUE(eventually([&] { return keyframeRequests == 1; }));
    auto padded = keyframeRequest();
    // Three extra bytes after the request still count as exactly one request.
    padded.insert(padded.end(), {1, 2, 3});
    viewer->send(sender, padded);
    EXPECT_TRUE(eventually([&] { return keyframeRequests == 2; }));
}

TEST_F(ReceiveLoop, NothingIsSentToAViewerThatIsNoLivePeer) {
    // Without peers nothing is numbered for pictures, and sound goes nowhere.
    pk->sendVideoFrame(EncodedFrame{std::vector<uint8_t>(3000, 1), true, 0.0, 64, 48});
    EXPECT_EQ(pk->videoSeq(), 0u);
    pushPackets(3);

    auto viewer = keyedViewer();
    viewer->send(sender, resendRequest(kAudioResendKind, std::vector<uint32_t>{1}));
    viewer->send(sender, keyframeRequest());
    viewer->send(sender, reportMessage(100, 0, false));
    // The resend and keyframe request sent before the report are ignored, as keyframeRequests
    // staying 0 shows; only the resend after the report is answered.
    viewer->send(sender, resendRequest(kAudioResendKind, std::vector<uint32_t>{1}));

    // Once it has reported, the layout message comes first and then the one resend.
    const auto first = viewer->receive(2s);
    ASSERT_TRUE(first);
    EXPECT_TRUE(hasMagic(*first, kLayoutKind));
    const auto second = nextPacket(*viewer);
    ASSERT_TRUE(second);
    EXPECT_EQ(audioSeq(*second), 1u);
    EXPECT_EQ(keyframeRequests, 0);

    // A blocked viewer gets nothing, whatever it sends.
    auto blocked = keyedViewer();
    udp->block(addressString(blocked->address()));
    blocked->send(sender, reportMessage(100, 0, false));
    blocked->send(sender, keyframeRequest());
    blocked->send(sender, resendRequest(kAudioResendKind, std::vector<uint32_t>{1}));
    std::array<uint8_t, kKeyOfferSize> offer;
    // A key offer built by hand and sent raw, since exchangeKeys would wait for an answer that
    // never comes.
    blocked->cipher()->writeOffer(offer.data(), blocked->cipher()->ownSecret(), true);
    blocked->sendRaw(sender, offer);
    viewer->send(sender, reportMessage(100, 0, false));  // still heard within the last 2 s
    viewer->send(sender, keyframeRequest());
    // The witness's keyframe request is read after all of the blocked viewer's datagrams, so once
    // it counts they have all been handled.
    ASSERT_TRUE(eventually([&] { return keyframeRequests == 1; }));
    EXPECT_FALSE(holds(udp->livePeers(), blocked->address()));
    EXPECT_EQ(pk->receivers().size(), 1u);
    EXPECT_FALSE(blocked->receiveRaw(100ms)) << "not even a key offer";
}

TEST_F(ReceiveLoop, MalformedAndWronglySealedDatagramsAreDropped) {
    auto witness = watchingViewer();
    auto viewer = keyedViewer();
    auto stranger = keyedViewer("other-password");
    auto seal = [](LoopbackViewer& from, std::span<const uint8_t> message, const sockaddr_in& to) {
        std::vector<uint8_t> envelope(message.size() + kEnvelopeOverhead);
        // A failed seal yields an empty datagram, since max clamps a negative length to 0.
        envelope.resize(size_t(std::max(0, from.cipher()->seal(message, envelope, peerKey(to)))));
        return envelope;
    };
    const auto report = reportMessage(100, 0, false, "1.0", 2, "Den");
    // A 20-byte datagram shaped as a STUN header: a leading type byte and four fixed bytes from
    // offset 4.
    std::vector<uint8_t> stun(20, 0);
    stun[0] = 0x01;
    const uint8_t cookie[] = {0x21, 0x12, 0xA4, 0x42};
    std::copy(std::begin(cookie), std::end(cookie), stun.begin() + 4);
    auto oversized = report;
    oversized.resize(5000, 0);
    auto cut = seal(*viewer, report, sender);
    cut.pop_back();
    auto altered = seal(*viewer, report, sender);
    // altered flips one bit inside the sealed bytes and unknownTag below flips a whole byte at
    // offset 4; each must fail to open.
    altered[24] ^= 0x40;
    auto unknownTag = seal(*viewer, report, sender);
    unknownTag[4] ^= 0xFF;
    const std::vector<uint8_t> shortReport(report.begin(), report.begin() + 10);
    const std::vector<uint8_t> unknownKind = {'H', 'B', 'Q', 'Z', 0, 0, 0, 0};
    // Zeros after the envelope magic, 36 bytes in all.
    std::vector<uint8_t> shortEnvelope(36, 0);
    putMagic(shortEnvelope.data(), kEnvelopeKind);

    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
    };
    const Case cases[] = {
        {"empty", {}},
        {"three bytes", {'H', 'B', 'Q'}},
        {"report in the clear", report},
        {"keyframe request in the clear", keyframeRequest()},
        {"resend request in the clear", resendRequest(kAudioResendKind, std::vector<uint32_t>{0})},
        {"envelope of 36 bytes", shortEnvelope},
        {"sealed under another password", seal(*stranger, report, sender)},
        {"sealed, then cut short", cut},
        {"sealed, then altered", altered},
        {"sealed under a key tag nobody holds", unknownTag},
        {"sealed report of 10 bytes", seal(*viewer, shortReport, sender)},
        {"sealed report beyond the receive buffer", seal(*viewer, oversized, sender)},
        {"STUN", stun},
        {"sealed STUN", seal(*viewer, stun, sender)},
        {"sealed unknown kind", seal(*viewer, unknownKind, sender)},
    };
    int witnessed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        viewer->sendRaw(sender, c.datagram);
        // The loop reads in arrival order: once the witness is served, the datagram was handled.
        // It reports each time, as a box does every second, so that it stays heard however slowly
        // the cases run.
        witness->send(sender, reportMessage(100, 0, false));
        witness->send(sender, keyframeRequest());
        ++witnessed;
        // witnessed counts the cases run, so each case must add exactly one keyframe request and
        // the bad datagram none.
        ASSERT_TRUE(eventually([&] { return keyframeRequests == witnessed; }));
        EXPECT_EQ(udp->livePeers().size(), 1u);
        // The sender of the bad datagrams never becomes a live peer or a receiver, whatever it
        // sent.
        EXPECT_EQ(pk->receivers().size(), 1u);
    }
    // At most key offers went back to the sender of the bad datagrams.
    for (const auto& datagram : viewer->drain(100ms)) {
        EXPECT_TRUE(hasMagic(datagram, kKeyOfferKind));
    }
}

TEST(ReceiveLoopLifetime, StoppingClosesTheSocket) {
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "loop running" : "loop never started");
        auto udp = std::make_shared<UDPSender>(0, UDPSender::Clock{}, INADDR_LOOPBACK);
        Packetizer pk(2, std::nullopt, 48000, udp, Codec::opus, 128000);
        if (started) pk.startRecovery();
        ASSERT_GE(udp->fd(), 0);
        pk.stopRecovery();
        // stopRecovery closes the socket whether or not the loop ever started, leaving fd at -1.
        EXPECT_EQ(udp->fd(), -1);
    }
}

TEST(ReceiverTable, ShowsViewersHeardInTheLastTwoSecondsAndForgetsAfterTen) {
    std::atomic<uint64_t> now{1'000'000'000'000};
    auto clock = [&] { return now.load(); };
    auto udp = std::make_shared<UDPSender>(0, UDPSender::Clock{clock}, INADDR_LOOPBACK);
    Packetizer pk(2, std::nullopt, 48000, udp, Codec::opus, 128000, clock);
    // b reports before a, yet both lists put 40001 first, so receivers() is ordered by address,
    // not by arrival.
    const sockaddr_in b = loopbackAddress(40002);
    const sockaddr_in a = loopbackAddress(40001);
    auto report = reportMessage(100, 0, false);
    pk.handleDatagram(report, b);
    report = reportMessage(100, 0, false);
    pk.handleDatagram(report, a);
    const uint64_t heard = now;
    auto at = [&](double seconds) {
        // Moves the shared clock to `seconds` after the reports, then lists the receivers shown at
        // that moment.
        now = heard + uint64_t(seconds * 1e9);
        std::vector<std::string> addresses;
        for (const auto& far : pk.receivers()) addresses.push_back(far.address);
        return addresses;
    };
    const std::vector<std::string> both = {"127.0.0.1:40001", "127.0.0.1:40002"};
    EXPECT_EQ(at(1.9), both);
    // At 3 s both are hidden but still kept, so moving the clock back to 1 s shows them again.
    EXPECT_TRUE(at(3.0).empty());
    EXPECT_EQ(at(1.0), both) << "kept while silent for less than 10 s";
    EXPECT_TRUE(at(10.0).empty());
    EXPECT_TRUE(at(1.0).empty()) << "forgotten after 10 s";

    // A forgotten viewer's record goes at once.
    report = reportMessage(100, 0, false);
    // at(1.0) left the clock 1 s after the first reports, so this new report is stamped at that
    // time.
    pk.handleDatagram(report, a);
    pk.forgetReceiver("127.0.0.1:40001");
    EXPECT_TRUE(at(10.5).empty());
}

}  // namespace
}  // namespace quillon
