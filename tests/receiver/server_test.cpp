/*
 * Exercises QuillonServer over real loopback TCP with TestReceiver clients. It covers the hello,
 * ping and pong, subscription bits (1 for pictures, 2 for sound) and the counts they drive, and
 * how keyframe requests are coalesced and rate limited. It also covers limits on connections,
 * queued bytes and message length, hello changes after setPictureSource, garbage input, and
 * dropping slow receivers. The fixture runs a server with no DNS-SD and counts keyframe requests
 * through its callback. Tests poll server state with waitFor because the server reacts
 * asynchronously. The last suite feeds announcement errors through a stub DnsSd and checks the
 * problem text.
 */
#include "receiver/quillon_server.h"

#include "base/bytes.h"
#include "base/host_time.h"
#include "test_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace quillon {
namespace {

using namespace std::chrono_literals;
using QuillonWire::Kind;
using Bytes = std::vector<uint8_t>;

// The condition is checked before the deadline, so it still counts if it turns true on the last
// poll. Polling adds up to 5 ms of delay.
template <typename F>
bool waitFor(F condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// size must be at least 1, since the first byte is overwritten with 2 for a keyframe and 0
// otherwise. The rest stays 0x5A.
EncodedFrame picture(bool keyframe, size_t size = 100) {
    EncodedFrame frame;
    frame.data.assign(size, 0x5A);
    frame.data[0] = keyframe ? 2 : 0;
    frame.keyframe = keyframe;
    frame.width = 1920;
    frame.height = 1080;
    return frame;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback is set before start so that the request caused by the first picture
        // subscriber is counted.
        server.setOnKeyframeRequest([this] { ++keyframeRequests; });
        server.start();
        ASSERT_NE(server.port(), 0);
    }

    // A receiver past its hello, subscribed and counted.
    std::unique_ptr<TestReceiver> subscribed(uint8_t wants) {
        auto r = std::make_unique<TestReceiver>(server.port());
        EXPECT_TRUE(r->next());  // hello
        // The target counts are the counts before subscribing plus one for each bit asked for.
        // wants 3 adds one picture and one sound subscriber, and wants 2 adds only sound.
        const auto before = server.counts();
        r->send(Kind::subscribe, {wants});
        const int picture = before.picture + ((wants & 1) ? 1 : 0);
        const int sound = before.sound + ((wants & 2) ? 1 : 0);
        EXPECT_TRUE(waitFor([&] {
            auto c = server.counts();
            return c.picture == picture && c.sound == sound;
        }));
        return r;
    }

    // Sends 480 stereo frames at 48000 Hz (10 ms). `captured` comes back as the first eight bytes
    // of the sound payload.
    void sendSound(double captured = 1.0) {
        const std::vector<float> samples(480 * 2, 0.25f);
        server.sendSound(samples, 480, 2, 48000, captured);
    }

    // A null DnsSd means nothing is announced, and the server is reachable on loopback only.
    QuillonServer server{nullptr, "Test", QuillonServer::Reach::loopback};
    std::atomic<int> keyframeRequests{0};
};

TEST_F(ServerTest, UnsubscribedReceiverGetsOneHelloAndPongsOnly) {
    TestReceiver r(server.port());
    auto hello = r.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, Kind::hello);
    // The hello payload is 2, then a 0 flag, then the picture source name, which is empty here.
    EXPECT_EQ(hello->payload, (Bytes{2, 0}));

    server.send(picture(true), 1.0);
    sendSound();
    // The eight ping bytes are the double 1.0 in big-endian order. Only their count matters to the
    // server.
    r.send(Kind::ping, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
    auto pong = r.next();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->kind, Kind::pong);
    // The picture and sound sent above never arrive because this receiver did not subscribe.
    EXPECT_FALSE(r.next(300ms)) << "nothing but the pong";
    EXPECT_EQ(server.counts().picture, 0);
    EXPECT_EQ(server.counts().sound, 0);
}

TEST_F(ServerTest, PingsWithEightBytesOrMoreAreEchoedShortOnesIgnored) {
    TestReceiver r(server.port());
    ASSERT_TRUE(r.next());
    // Seven bytes is one short of the eight a ping needs, so this one gets no pong.
    r.send(Kind::ping, {1, 2, 3, 4, 5, 6, 7});
    const Bytes sixteen{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const double before = HostTime::nowSeconds();
    r.send(Kind::ping, sixteen);
    auto pong = r.next();
    ASSERT_TRUE(pong);
    ASSERT_EQ(pong->kind, Kind::pong);
    // The pong keeps only the first eight ping bytes and appends the server's own eight-byte
    // clock, so its payload is 16 bytes.
    ASSERT_EQ(pong->payload.size(), 16u);
    EXPECT_EQ(Bytes(pong->payload.begin(), pong->payload.begin() + 8), Bytes(sixteen.begin(), sixteen.begin() + 8));
    // The appended clock lies between the times read before the ping and after the pong, so it is
    // HostTime taken while replying.
    const double senderTime = f64(pong->payload, 8);
    EXPECT_GE(senderTime, before);
    EXPECT_LE(senderTime, HostTime::nowSeconds());
    EXPECT_FALSE(r.next(200ms)) << "the 7-byte ping got no answer";
}

TEST_F(ServerTest, SubscriptionsChooseStreamsAndCounts) {
    auto r = subscribed(3);
    // Subscribing to pictures asks for a keyframe at once.
    EXPECT_GE(keyframeRequests, 1) << "a new picture subscriber asks for a keyframe";

    server.send(picture(true), 1.0);
    sendSound(2.0);
    auto first = r->next();
    auto second = r->next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->kind, Kind::frame);
    // A frame payload starts with the send timestamp as a big-endian double.
    EXPECT_EQ(f64(first->payload, 0), 1.0);
    EXPECT_EQ(second->kind, Kind::sound);

    // Sound only: pictures stop.
    r->send(Kind::subscribe, {2});
    // A subscribe replaces the earlier choice rather than adding to it, so the picture count falls
    // to 0.
    ASSERT_TRUE(waitFor([&] { return server.counts().picture == 0 && server.counts().sound == 1; }));
    server.send(picture(true), 3.0);
    sendSound(4.0);
    auto sound = r->next();
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->kind, Kind::sound);
    EXPECT_EQ(f64(sound->payload, 0), 4.0);

    // Picture only: sound stops, pictures resume at the next keyframe.
    r->send(Kind::subscribe, {1});
    ASSERT_TRUE(waitFor([&] { return server.counts().picture == 1 && server.counts().sound == 0; }));
    // The delta at 5.0 and the sound at 5.5 are not delivered. After a picture resubscription,
    // pictures start again only with a keyframe.
    server.send(picture(false), 5.0);
    sendSound(5.5);
    server.send(picture(true), 6.0);
    server.send(picture(false), 7.0);
    auto key = r->next();
    auto after = r->next();
    ASSERT_TRUE(key && after);
    EXPECT_EQ(f64(key->payload, 0), 6.0);
    // Payload byte 8, right after the timestamp, is the keyframe flag.
    EXPECT_EQ(key->payload[8], 1);
    EXPECT_EQ(f64(after->payload, 0), 7.0);
    EXPECT_FALSE(r->next(200ms));

    // Extra subscribe bytes and unknown bits are ignored; an empty subscribe changes nothing.
    r->send(Kind::subscribe, {0xFF, 0, 0});
    r->send(Kind::subscribe, {});
    ASSERT_TRUE(waitFor([&] { return server.counts().picture == 1 && server.counts().sound == 1; }));

    r->close();
    EXPECT_TRUE(waitFor([&] { return server.counts().picture == 0 && server.counts().sound == 0; }));
}

TEST_F(ServerTest, WaitingSubscriberIsServedAtOnceThenKeyframeRequestsAreCoalesced) {
    auto r = subscribed(1);
    // The request made on subscribing is the first one.
    ASSERT_TRUE(waitFor([&] { return keyframeRequests == 1; })) << "the first picture at once";
    // Three deltas find the receiver still waiting for a keyframe and together cause just one more
    // request.
    for (int i = 0; i < 3; ++i) server.send(picture(false), i);
    ASSERT_TRUE(waitFor([&] { return keyframeRequests == 2; }))
        << "the pictures that find it waiting ask once more, together";
    server.send(picture(true), 10);
    server.send(picture(false), 11);
    ASSERT_TRUE(r->next());
    ASSERT_TRUE(r->next());
    EXPECT_EQ(keyframeRequests, 2) << "pictures after the keyframe need nothing";

    // The receiver's own request sets it waiting again.
    r->send(Kind::keyframe, {9, 9});
    ASSERT_TRUE(waitFor([&] { return keyframeRequests == 3; }));
    EXPECT_FALSE(r->next(200ms));
}

TEST_F(ServerTest, AReceiverAskingForKeyframesWithEveryPictureGetsTwoASecond) {
    auto greedy = subscribed(1);
    ASSERT_TRUE(waitFor([&] { return keyframeRequests == 1; }));
    server.send(picture(true), 0);
    ASSERT_TRUE(greedy->next());

    // Forty requests and pictures as fast as they go, then a ping to know all were read.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 40; ++i) {
        greedy->send(Kind::keyframe);
        server.send(picture(false), i);
    }
    // The server reads a connection in order, so once the pong arrives all 40 keyframe messages
    // before it have been handled.
    greedy->send(Kind::ping, {0, 0, 0, 0, 0, 0, 0, 1});
    std::optional<QuillonWire::Message> pong;
    while ((pong = greedy->next()) && pong->kind != Kind::pong) {
    }
    ASSERT_TRUE(pong);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One request per started half second, and one more waiting for the interval's end.
    const int allowed = 2 + int(elapsed / QuillonServer::kKeyframeRequestInterval);
    // The minus 1 leaves out the request made on subscribing.
    EXPECT_LE(keyframeRequests - 1, allowed) << "in " << elapsed << " s";
    // A request held back by the interval still arrives once the interval ends.
    EXPECT_TRUE(waitFor([&] { return keyframeRequests >= 2; })) << "the coalesced request comes";
}

TEST_F(ServerTest, PingsNobodyReadsStayWithinTheServersBound) {
    constexpr size_t kBound = 2u << 20;
    // Limits of 64 connections and 2 MiB of queued bytes.
    QuillonServer bounded(nullptr, "Test", QuillonServer::Reach::loopback, {64, kBound});
    bounded.start();
    // A 4 KiB receive buffer fills quickly, so the pongs back up into the server's queue.
    TestReceiver pinger(bounded.port(), 4096);
    const Bytes ping = QuillonWire::message(Kind::ping, Bytes{0, 0, 0, 0, 0, 0, 0, 1});
    Bytes burst;
    for (int i = 0; i < 10000; ++i) burst.insert(burst.end(), ping.begin(), ping.end());
    // 400,000 pongs of 21 bytes each: many times the bound once the sockets are full.
    for (int i = 0; i < 40; ++i) pinger.sendRaw(burst);
    // Waiting until the queue is past half the bound shows that pongs are piling up before the
    // bound is checked.
    ASSERT_TRUE(waitFor([&] { return bounded.queuedBytes() > kBound / 2; }, 20s));
    // Sampled 20 times over about 200 ms, the queue never exceeds the bound.
    for (int i = 0; i < 20; ++i) {
        EXPECT_LE(bounded.queuedBytes(), kBound);
        std::this_thread::sleep_for(10ms);
    }
    // Each queued pong is charged its bookkeeping, not only its 26 bytes.
    const size_t pong = QuillonWire::pongMessage(Bytes(8, 0), 0).size();
    // A whole multiple of pong plus overhead shows only whole pongs are queued, each charged the
    // same.
    EXPECT_EQ(bounded.queuedBytes() % (pong + QuillonServer::kQueuedMessageOverheadBytes), 0u);
    pinger.close();
    EXPECT_TRUE(waitFor([&] { return bounded.queuedBytes() == 0; })) << "a closed receiver's queue goes";
}

TEST_F(ServerTest, ConnectionsPastTheLimitAreClosedAtOnce) {
    // A limit of 2 connections, so the third is refused.
    QuillonServer bounded(nullptr, "Test", QuillonServer::Reach::loopback, {2, 256u << 20});
    bounded.start();
    auto first = std::make_unique<TestReceiver>(bounded.port());
    TestReceiver second(bounded.port());
    ASSERT_TRUE(first->next());
    ASSERT_TRUE(second.next());
    TestReceiver third(bounded.port());
    EXPECT_TRUE(third.closedByServer(5s));
    first.reset();
    // The server notices the departure asynchronously: a later one gets in.
    ASSERT_TRUE(waitFor([&] {
        // Each attempt is a new connection. Until the server frees the first slot, an attempt is
        // closed without a hello and next returns nothing.
        TestReceiver next(bounded.port());
        return next.next(200ms).has_value();
    }));
}

// One case: its name, the length written into the message header, and whether the server should
// hang up.
struct AnnouncedLength {
    const char* name;
    uint32_t length;
    bool closes;
};

class ServerMessageLength : public ServerTest, public ::testing::WithParamInterface<AnnouncedLength> {};

TEST_P(ServerMessageLength, MessagesAbove1MiBCloseTheConnection) {
    TestReceiver r(server.port());
    ASSERT_TRUE(r.next());
    Bytes start{uint8_t(Kind::ping)};
    // The header is the kind byte and a 4-byte length. Eight payload bytes follow so the start of
    // a ping is complete.
    appendU32(start, GetParam().length);
    start.resize(start.size() + 8, 0);
    r.sendRaw(start);
    if (GetParam().closes) {
        EXPECT_TRUE(r.closedByServer(5s));
        return;
    }
    // Only the accepted 1 MiB case sends the rest of the payload, and a full ping earns a pong.
    r.sendRaw(Bytes(GetParam().length - 8, 0));
    auto pong = r.next();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->kind, Kind::pong);
}

// Exactly 1 MiB is accepted. One byte more, 64 MiB, and more than 64 MiB are all closed.
INSTANTIATE_TEST_SUITE_P(Lengths, ServerMessageLength,
                         ::testing::Values(AnnouncedLength{"OneMiB", 1u << 20, false},
                                           AnnouncedLength{"OneMiBAndOne", (1u << 20) + 1, true},
                                           AnnouncedLength{"SixtyFourMiB", 64u << 20, true},
                                           AnnouncedLength{"AboveTheWireLimit", (64u << 20) + 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, NewHelloOnlyForReceiversThatConnectAfterTheSourceChanged) {
    TestReceiver early(server.port());
    ASSERT_TRUE(early.next());
    // The true argument becomes the hello's flag byte, 1 in the expected payload below.
    server.setPictureSource("Pro Tools Video window", true);
    TestReceiver late(server.port());
    auto hello = late.next();
    ASSERT_TRUE(hello);
    Bytes expected{2, 1};
    const std::string name = "Pro Tools Video window";
    expected.insert(expected.end(), name.begin(), name.end());
    EXPECT_EQ(hello->payload, expected);
    // A receiver connected earlier gets no second hello.
    EXPECT_FALSE(early.next(200ms));
}

TEST_F(ServerTest, GarbageLeavesTheConnectionAndOtherReceiversAlone) {
    auto good = subscribed(1);
    TestReceiver bad(server.port());
    ASSERT_TRUE(bad.next());
    // Kind 0 with length 3 and three bytes, then kind 200 with length 0. Both are skipped as whole
    // messages, so the bytes after them are still read correctly.
    bad.sendRaw({0, 0, 0, 0, 3, 1, 2, 3});   // kind 0
    bad.sendRaw({200, 0, 0, 0, 0});          // kind 200
    bad.send(Kind::hello, {2, 0});           // not for the server
    bad.send(Kind::subscribe, {});           // empty subscribe
    bad.send(Kind::ping, {0, 0, 0, 0, 0, 0, 0, 1});
    auto pong = bad.next();
    ASSERT_TRUE(pong) << "reading goes on behind unknown kinds";
    // Payload byte 7 is the ping's last byte, so this pong answers this ping.
    EXPECT_EQ(pong->payload[7], 1);

    // The bad connection never subscribed, and its empty subscribe changed nothing, so only the
    // good receiver counts.
    EXPECT_EQ(server.counts().picture, 1);

    server.send(picture(true), 1.0);
    auto frame = good->next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, Kind::frame);
}

TEST_F(ServerTest, SlowReceiverLosesPicturesAbove6MiBAndIsDroppedAbove32MiB) {
    // A 16 KiB receive buffer, never read after the hello, so the server's queue for it grows.
    auto slow = std::make_unique<TestReceiver>(server.port(), 16 * 1024);
    ASSERT_TRUE(slow->next());
    slow->send(Kind::subscribe, {3});
    ASSERT_TRUE(waitFor([&] { return server.counts().picture == 1 && server.counts().sound == 1; }));
    auto fast = subscribed(1);
    ASSERT_TRUE(waitFor([&] { return server.counts().picture == 2 && server.counts().sound == 1; }));

    // 40 pictures of 1 MiB that the slow receiver never reads, paced by the fast one.
    for (int i = 0; i < 40; ++i) {
        // 40 MiB of pictures, the first one a keyframe. Waiting for each on the fast receiver
        // keeps the server's own queue for it empty.
        server.send(picture(i == 0, 1 << 20), i);
        auto m = fast->next(10s);
        ASSERT_TRUE(m) << "the fast receiver gets every picture: " << i;
        EXPECT_EQ(f64(m->payload, 0), double(i));
    }
    const int requestsBefore = keyframeRequests;
    // A small delta finds the slow receiver past 6 MiB and makes the server ask for a keyframe.
    server.send(picture(false, 1000), 40);
    ASSERT_TRUE(waitFor([&] { return keyframeRequests > requestsBefore; }))
        << "a receiver past 6 MiB needs a keyframe";

    // Sound still flows to it until 32 MiB are outstanding, then it is dropped.
    const std::vector<float> block(65535 * 2, 0.5f);
    for (int i = 0; i < 120 && server.counts().sound > 0; ++i) {
        server.sendSound(block, 65535, 2, 48000, i);
        std::this_thread::sleep_for(2ms);
    }
    // Once dropped, the slow receiver leaves both counts. The remaining picture subscriber is the
    // fast one.
    EXPECT_TRUE(waitFor([&] { return server.counts().sound == 0 && server.counts().picture == 1; }));
    EXPECT_TRUE(slow->closedByServer(10s));
    // The picture with timestamp 40 still reaches the fast receiver.
    ASSERT_TRUE(fast->next(1s));  // the 41st picture
}

// Reports `error` at once, then whatever the test passes to `report`.
class FailingDnsSd : public DnsSd {
public:
    // announce reports the stored error at once, keeps the callback for report, and returns no
    // announcement. browse returns nothing, and resolve answers null.
    explicit FailingDnsSd(std::string error) : error_(std::move(error)) {}

    std::unique_ptr<DnsSdAnnouncement> announce(const DnsSdService&, uint16_t, std::vector<uint8_t>,
                                                 std::function<void(const std::string&)> onError) override {
        onError(error_);
        onError_ = std::move(onError);
        return nullptr;
    }
    // Call only after announce has stored the callback, since calling an empty std::function
    // throws.
    void report(const std::string& text) { onError_(text); }
    std::unique_ptr<DnsSdBrowse> browse(const std::string&, std::function<void(const DnsSdService&)>,
                                        std::function<void(const DnsSdService&)>,
                                        std::function<void(const std::string&)>) override {
        return nullptr;
    }
    void resolve(const DnsSdService&, std::function<void(const DnsSdResolved*)> done) override { done(nullptr); }

private:
    std::string error_;
    std::function<void(const std::string&)> onError_;
};

struct AnnounceFailure {
    const char* name;
    const char* error;
    const char* problem;
};

class ServerAnnouncement : public ::testing::TestWithParam<AnnounceFailure> {};

TEST_P(ServerAnnouncement, FailureIsAProblemWhileTcpKeepsServingUntilAnnounced) {
    auto dnssd = std::make_shared<FailingDnsSd>(GetParam().error);
    QuillonServer server(dnssd, "Test", QuillonServer::Reach::loopback);
    server.start();
    // The problem text is set during start from the error reported at once.
    EXPECT_EQ(server.problem(), GetParam().problem);
    // TCP serves the hello even though announcing failed.
    TestReceiver r(server.port());
    auto hello = r.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, Kind::hello);
    // An empty error from the daemon clears the problem.
    dnssd->report("");
    EXPECT_EQ(server.problem(), "") << "registered once the daemon runs";
}

// "Daemon not running" maps to a message on starting the daemon. Any other error is wrapped in a
// generic sentence.
INSTANTIATE_TEST_SUITE_P(
    Errors, ServerAnnouncement,
    ::testing::Values(AnnounceFailure{"NoDaemon", "Daemon not running",
                                      "Macs can't find this computer because the Avahi daemon isn't running; start it "
                                      "with \"sudo systemctl start avahi-daemon\" and Quillon announces itself at once."},
                      AnnounceFailure{"Other", "Local name collision",
                                      "Couldn't announce on the network (Local name collision)."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
