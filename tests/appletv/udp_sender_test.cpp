/*
 * Tests the UDP sender's peer table and send paths against loopback sockets. A fixture drives the
 * sender's clock by hand through a shared atomic nanosecond count, so expiry can be traced to the
 * millisecond. Peers are added with a heard flag and a pinned flag, and those two flags decide how
 * long each peer lives. Sealed runs attach a StreamCipher, agree keys by hand and then check that
 * the datagrams arrive in order and open under each viewer's key. Further tests cover concurrent
 * sends, falling back to another port, and address text.
 */
#include "appletv/udp_sender.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <map>
#include <fstream>
#include <memory>
#include <thread>

#include "hex.h"
#include "loopback_socket.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;
using SendResult = UDPSender::SendResult;

constexpr uint64_t kSecond = 1'000'000'000;  // ticks are nanoseconds here
constexpr uint64_t kMs = kSecond / 1000;

// resolveIPv4 returns an optional that is dereferenced here, so this helper is given only literal
// dotted addresses.
sockaddr_in address(const char* ip, uint16_t port) { return *resolveIPv4(ip, port); }

// A run of one datagram: what the picture path sends for a one-fragment frame.
SendResult sendOne(UDPSender& sender, const Bytes& datagram) {
    // A one-element array of spans converts to the span of spans that sendRun takes.
    const std::span<const uint8_t> run[] = {datagram};
    return sender.sendRun(run);
}

// Turns peers into "ip:port" text in the order livePeers gives, so a failed EXPECT_EQ prints
// readable addresses.
std::vector<std::string> strings(const std::vector<sockaddr_in>& peers) {
    std::vector<std::string> out;
    for (const auto& p : peers) out.push_back(addressString(p));
    return out;
}

// Linux keeps at most net.core.wmem_max of the 8 MiB asked, without failing; the sender reads the
// size back and says once when it is smaller.
TEST(UDPSenderBuffer, KeepsWhatTheSystemAllowsAndSaysOnceWhenLess) {
    int maximum = 0;
    // If the file cannot be read, maximum stays 0 and the assertion below stops the test.
    std::ifstream("/proc/sys/net/core/wmem_max") >> maximum;
    ASSERT_GT(maximum, 0);
    // Both senders are built inside the capture, so the log shows whether the warning is written
    // once or twice.
    testing::internal::CaptureStderr();
    UDPSender first(0, UDPSender::Clock{}, INADDR_LOOPBACK);
    UDPSender second(0, UDPSender::Clock{}, INADDR_LOOPBACK);
    const std::string log = testing::internal::GetCapturedStderr();
    // The kernel keeps min(8 MiB, wmem_max). For example, a wmem_max of 212992 bytes is kept as is
    // and is printed as 208 KiB.
    const int kept = std::min(8 << 20, maximum);
    EXPECT_EQ(first.sendBufferBytes(), kept);
    EXPECT_EQ(second.sendBufferBytes(), kept);
    // kept >> 10 turns bytes into KiB; the 8192 KiB asked is 8 << 20 bytes.
    const std::string line = "quillon: the set-top-box send buffer is " + std::to_string(kept >> 10) +
                             " KiB, less than the 8192 KiB asked (net.core.wmem_max)\n";
    // Once a run (ctest runs every test in a process of its own).
    EXPECT_EQ(log, kept < (8 << 20) ? line : "");
}

// A sender on loopback with a hand-driven clock.
struct SenderFixture : ::testing::Test {
    // The lambda captures the shared_ptr, so advance() changes what the sender's clock reads.
    std::shared_ptr<std::atomic<uint64_t>> ticks =
        std::make_shared<std::atomic<uint64_t>>(5 * kSecond);
    // Port 0 binds an ephemeral port on the loopback interface only.
    UDPSender sender{0, [t = ticks] { return t->load(); }, INADDR_LOOPBACK};

    void advance(uint64_t by) { *ticks += by; }
    std::vector<std::string> live() { return strings(sender.livePeers()); }
};

TEST_F(SenderFixture, PeersExpireByTheirKind) {
    ASSERT_TRUE(sender.add(address("10.0.0.1", 7000), true, false));   // heard
    ASSERT_TRUE(sender.add(address("10.0.0.2", 7000), false, false));  // never heard
    ASSERT_TRUE(sender.add(address("10.0.0.3", 7000), false, true));   // pinned
    ASSERT_TRUE(sender.add(address("10.0.0.4", 7000), true, true));    // pinned and heard
    const struct {
        uint64_t advance;
        std::vector<std::string> live;
    } steps[] = {
        {6 * kSecond, {"10.0.0.1:7000", "10.0.0.2:7000", "10.0.0.3:7000", "10.0.0.4:7000"}},
        {500 * kMs, {"10.0.0.2:7000", "10.0.0.3:7000", "10.0.0.4:7000"}},
        {173'500 * kMs, {"10.0.0.2:7000", "10.0.0.3:7000", "10.0.0.4:7000"}},
        {1 * kMs, {"10.0.0.3:7000", "10.0.0.4:7000"}},
        {100'000 * kSecond, {"10.0.0.3:7000", "10.0.0.4:7000"}},
    };
    for (const auto& s : steps) {
        advance(s.advance);
        EXPECT_EQ(live(), s.live) << *ticks / kMs << " ms";
        EXPECT_EQ(sender.hasLivePeers(), !s.live.empty());
    }
}

TEST_F(SenderFixture, AddingAgainRefreshesOnlyWhatItShould) {
    const auto unheard = address("10.0.0.1", 7000);
    const auto heard = address("10.0.0.2", 7000);
    ASSERT_TRUE(sender.add(unheard, false, false));
    ASSERT_TRUE(sender.add(heard, true, false));
    advance(5 * kSecond);
    // Re-announcing a never-heard peer renews it; an unheard add does not renew a heard peer.
    EXPECT_TRUE(sender.add(unheard, false, false));
    // Passing pinned on a re-add does not pin a peer already in the table, and an unheard re-add
    // does not renew a heard one, so this peer still expires 6.5 s after it was first added.
    EXPECT_TRUE(sender.add(heard, false, true));
    advance(1500 * kMs);
    EXPECT_EQ(live(), std::vector<std::string>{"10.0.0.1:7000"});  // pinned flag did not change
    advance(178 * kSecond);
    EXPECT_EQ(live(), std::vector<std::string>{"10.0.0.1:7000"});
    advance(2 * kSecond);
    EXPECT_TRUE(live().empty());
}

// Seven pinned peers and one heard peer fill all eight slots, so the ninth add returns false.
TEST_F(SenderFixture, HoldsAtMostEightPeers) {
    for (int i = 1; i <= 7; ++i)
        ASSERT_TRUE(sender.add(address("10.0.0.1", uint16_t(7000 + i)), false, true));
    ASSERT_TRUE(sender.add(address("10.0.0.2", 7000), true, false));
    const auto ninth = address("10.0.0.9", 7000);
    EXPECT_FALSE(sender.add(ninth, false, true));
    EXPECT_EQ(sender.livePeers().size(), 8u);
    // After 6.5 s of silence the heard peer expires and frees a slot. The ninth peer takes it and
    // is listed last.
    advance(6500 * kMs);  // the heard peer falls silent
    EXPECT_TRUE(sender.add(ninth, false, true));
    EXPECT_EQ(live().back(), "10.0.0.9:7000");
}

TEST_F(SenderFixture, BlockingIsByAddressAndPortAndLasts) {
    ASSERT_TRUE(sender.add(address("192.168.1.20", 7000), false, true));
    ASSERT_TRUE(sender.add(address("192.168.1.20", 7001), true, false));
    // block takes "ip:port" text. It drops the live peer on port 7000 and leaves port 7001 alone.
    sender.block("192.168.1.20:7000");
    EXPECT_EQ(live(), std::vector<std::string>{"192.168.1.20:7001"});
    EXPECT_FALSE(sender.add(address("192.168.1.20", 7000), true, true));
    EXPECT_TRUE(sender.isBlocked(address("192.168.1.20", 7000)));
    EXPECT_FALSE(sender.isBlocked(address("192.168.1.20", 7001)));
    // Even 1000 s later, adding the blocked address is still refused, whatever flags it carries.
    advance(1000 * kSecond);
    EXPECT_FALSE(sender.add(address("192.168.1.20", 7000), false, false));
}

TEST_F(SenderFixture, ASecondPeerMakesTheCipherMultiPeerForGood) {
    sender.attach(std::make_unique<StreamCipher>(std::map<uint8_t, StreamCipher::Secret>{}, 0));
    ASSERT_TRUE(sender.add(address("10.0.0.1", 7000), false, true));
    // Re-adding the same address does not count as a second peer.
    ASSERT_TRUE(sender.add(address("10.0.0.1", 7000), true, true));  // the same peer again
    EXPECT_FALSE(sender.cipher()->multiPeer());
    ASSERT_TRUE(sender.add(address("10.0.0.2", 7000), false, false));
    EXPECT_TRUE(sender.cipher()->multiPeer());
    sender.block("10.0.0.2:7000");
    // Blocking the second peer does not switch the cipher back to single-peer.
    EXPECT_TRUE(sender.cipher()->multiPeer());
}

TEST_F(SenderFixture, SendsToEveryPeerOverLoopback) {
    const Bytes datagram = {'H', 'B', 'Q', 'L', 0, 5, '1', '.', '2', '.', '6', 2, 1, 1};
    // With no peers, send returns false and sendRun returns noPeers; neither writes a datagram.
    EXPECT_FALSE(sender.send(datagram));
    EXPECT_EQ(sendOne(sender, datagram), SendResult::noPeers);

    LoopbackSocket tv1, tv2;
    ASSERT_TRUE(sender.add(tv1.addr(), false, true));
    EXPECT_EQ(sendOne(sender, datagram), SendResult::sent);
    sockaddr_in from{};
    EXPECT_EQ(tv1.receive(1000, &from), datagram);
    // Datagrams leave from the sender's own bound port on 127.0.0.1.
    EXPECT_EQ(ntohs(from.sin_port), sender.localPort());
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);

    ASSERT_TRUE(sender.add(tv2.addr(), false, true));
    EXPECT_TRUE(sender.send(datagram));
    EXPECT_EQ(sendOne(sender, datagram), SendResult::sent);
    // Each viewer receives two copies, one from send and one from sendOne.
    for (auto* tv : {&tv1, &tv2}) {
        EXPECT_EQ(tv->receive(), datagram);
        EXPECT_EQ(tv->receive(), datagram);
    }

    // A closed socket fails; with several peers it is never reported as busy.
    sender.close();
    // close() leaves fd at -1, and both send paths then report failure.
    EXPECT_EQ(sender.fd(), -1);
    EXPECT_FALSE(sender.send(datagram));
    EXPECT_EQ(sendOne(sender, datagram), SendResult::failed);
    // Even after tv2 is blocked and only one peer remains, the closed socket still gives failed.
    sender.block(addressString(tv2.addr()));
    EXPECT_EQ(sendOne(sender, datagram), SendResult::failed);
}

TEST_F(SenderFixture, FreshPeersGetAKeyOfferAndTheMessageCountsAsSent) {
    StreamCipher::Secret secret{};
    sender.attach(
        std::make_unique<StreamCipher>(std::map<uint8_t, StreamCipher::Secret>{{2, secret}}, 2));
    LoopbackSocket tv;
    ASSERT_TRUE(sender.add(tv.addr(), false, true));
    // A whole run for a peer without a key: dropped, and one greeting asks for a key.
    const Bytes fragment = text("HBQV a fragment");
    const std::span<const uint8_t> run[] = {fragment, fragment, fragment};
    // None of the three fragments reaches the viewer, yet the run reports sent.
    EXPECT_EQ(sender.sendRun(run), SendResult::sent);
    const auto offer = tv.receive();
    ASSERT_TRUE(offer);
    const auto parsed = readKeyOffer(*offer);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->secretId, 2);
    EXPECT_TRUE(parsed->replyWanted);
    // The greeting carries the sender cipher's own public key and the id of its secret.
    EXPECT_EQ(parsed->publicKey, sender.cipher()->myPublic());
    EXPECT_FALSE(tv.receive(100));
}

// How a run may reach the kernel: segmented, one datagram a send by choice, or segmented until
// the kernel refuses (checksums switched off make it refuse) and one datagram a send from then on.
enum class RunPath { segmented, oneDatagram, refused };

std::string runPathName(const ::testing::TestParamInfo<RunPath>& info) {
    switch (info.param) {
        case RunPath::segmented: return "Segmented";
        case RunPath::oneDatagram: return "OneDatagramASend";
        case RunPath::refused: return "RefusedByTheKernel";
    }
    // Reached only for values outside the three cases, so every path of the function returns.
    return "";
}

struct Runs : ::testing::TestWithParam<RunPath> {};

// Two sealed peers get every datagram of a run as a datagram of its own, in order, opened with
// their own keys; the last, shorter one too.
TEST_P(Runs, ArriveAsSeparateSealedDatagramsInOrder) {
    UDPSender sender(0, {}, INADDR_LOOPBACK);
    // All three parameters start from a kernel that accepts UDP_SEGMENT; the refused path needs
    // this to have something to fall back from.
    ASSERT_TRUE(sender.segmenting()) << "this kernel takes no UDP_SEGMENT";
    StreamCipher::Secret secret{};
    secret[0] = 7;
    const std::map<uint8_t, StreamCipher::Secret> secrets{{2, secret}};
    sender.attach(std::make_unique<StreamCipher>(secrets, 2));
    const sockaddr_in senderAddress = *resolveIPv4("127.0.0.1", sender.localPort());
    LoopbackSocket tvs[2];
    std::unique_ptr<StreamCipher> keys[2];
    // Each viewer's key is agreed without sockets. The viewer offers, the sender answers, and that
    // answer goes back to the viewer as an offer. Each side keys the other by peerKey of the
    // address it will receive from.
    for (int t = 0; t < 2; ++t) {
        ASSERT_TRUE(sender.add(tvs[t].addr(), false, true));
        keys[t] = std::make_unique<StreamCipher>(secrets, 2);
        std::array<uint8_t, kKeyOfferSize> offer;
        keys[t]->writeOffer(offer.data(), 2, true);
        const auto answer = sender.cipher()->handleKey(offer, peerKey(tvs[t].addr()));
        ASSERT_TRUE(answer);
        sender.cipher()->writeOffer(offer.data(), answer->secretId, answer->replyWanted);
        keys[t]->handleKey(offer, peerKey(senderAddress));
    }
    if (GetParam() == RunPath::oneDatagram) sender.useOneDatagramSends();
    if (GetParam() == RunPath::refused) {
        const int off = 1;
        // Switching checksums off makes the kernel refuse segmented sends, which drives the
        // fallback.
        ASSERT_EQ(::setsockopt(sender.fd(), SOL_SOCKET, SO_NO_CHECK, &off, sizeof off), 0);
    }

    std::vector<Bytes> datagrams;
    std::vector<std::span<const uint8_t>> run;
    // kMaxRun datagrams, each full-size except the last at 321 bytes. Each is filled with its
    // index, so a reordered arrival fails the comparison.
    for (size_t i = 0; i < UDPSender::kMaxRun; ++i) {
        datagrams.emplace_back(i + 1 < UDPSender::kMaxRun ? kMaxFragmentSize : 321, uint8_t(i));
        datagrams.back()[0] = 'H';
    }
    for (const auto& d : datagrams) run.emplace_back(d);
    // A second round checks that, after a fallback, later runs still arrive whole on the
    // one-datagram path.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(sender.sendRun(run), SendResult::sent);
        for (int t = 0; t < 2; ++t) {
            for (const auto& expected : datagrams) {
                sockaddr_in from{};
                auto envelope = tvs[t].receive(1000, &from);
                ASSERT_TRUE(envelope) << "tv " << t << " round " << round;
                ASSERT_EQ(keys[t]->open(*envelope, peerKey(from)).kind,
                          StreamCipher::Opened::Kind::plain);
                // open leaves the plaintext at the front of the buffer, so dropping the envelope
                // overhead leaves the original datagram.
                envelope->resize(envelope->size() - kEnvelopeOverhead);
                EXPECT_EQ(*envelope, expected);
            }
        }
    }
    // Only the segmented path keeps segmenting. A refusal from the kernel turns it off for the
    // rest of the sender's life.
    EXPECT_EQ(sender.segmenting(), GetParam() == RunPath::segmented);
    // Nothing beyond the expected datagrams arrives, so there are no duplicates.
    for (auto& tv : tvs) EXPECT_FALSE(tv.receive(50));
}

INSTANTIATE_TEST_SUITE_P(UDPSender, Runs,
                         ::testing::Values(RunPath::segmented, RunPath::oneDatagram,
                                           RunPath::refused),
                         runPathName);

// The sound path, the picture path and the receive thread send while the model changes the
// table; every datagram reaches the one viewer that stays. Run under TSan by the concurrent label.
TEST(UDPSender, SendsFromSeveralThreadsWhileTheTableChanges) {
    UDPSender sender(0, {}, INADDR_LOOPBACK);
    LoopbackSocket tv;
    ASSERT_TRUE(sender.add(tv.addr(), false, true));
    constexpr int kThreads = 3;
    constexpr int kSends = 50;
    const Bytes datagram = text("HBQ1 sound");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread shares the one sender and checks every result, while the main thread below
        // changes the peer table at the same time.
        threads.emplace_back([&] {
            for (int i = 0; i < kSends; ++i) {
                EXPECT_TRUE(sender.send(datagram));
                EXPECT_TRUE(sender.hasLivePeers());
            }
        });
    }
    // Other loopback addresses come and go; nothing listens there.
    for (int i = 0; i < 20; ++i) {
        const auto other = address("127.0.0.2", uint16_t(9000 + i));
        // The heard flag alternates, and each address is blocked right after it is added, so the
        // table keeps growing and shrinking during the sends.
        sender.add(other, i % 2 == 0, false);
        sender.block(addressString(other));
    }
    for (auto& t : threads) t.join();
    int received = 0;
    while (tv.receive(200)) ++received;
    EXPECT_EQ(received, kThreads * kSends);
}

TEST(UDPSender, FallsBackToAnEphemeralPortWhenItsPortIsTaken) {
    UDPSender first(0, {}, INADDR_LOOPBACK);
    ASSERT_NE(first.localPort(), 0);
    // Asking for the port the first sender holds yields a different, nonzero port instead of a
    // failure.
    UDPSender second(first.localPort(), {}, INADDR_LOOPBACK);
    EXPECT_NE(second.localPort(), 0);
    EXPECT_NE(second.localPort(), first.localPort());
}

TEST(UDPSender, AddressesResolveAndPrint) {
    const struct {
        const char* host;
        uint16_t port;
        const char* text;
    } cases[] = {
        {"192.168.1.20", 7000, "192.168.1.20:7000"},
        {"255.255.255.255", 65535, "255.255.255.255:65535"},
        {"0.0.0.0", 0, "0.0.0.0:0"},
        {"localhost", 5353, "127.0.0.1:5353"},
    };
    for (const auto& c : cases) {
        const auto addr = resolveIPv4(c.host, c.port);
        ASSERT_TRUE(addr) << c.host;
        EXPECT_EQ(addressString(*addr), c.text);
        EXPECT_EQ(AddressText(*addr).view(), c.text);
    }
}

}  // namespace
}  // namespace quillon
