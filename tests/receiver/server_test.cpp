#include "receiver/quillon_server.h"

#include "base/bytes.h"
#include "base/host_time.h"
#include "test_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillon {
namespace {

using namespace std::chrono_literals;
using QuillonWire::Kind;
using Bytes = std::vector<uint8_t>;

template <typename F>
bool waitFor(F condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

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
        server.setOnKeyframeRequest([this] { ++keyframeRequests; });
        server.start();
        ASSERT_NE(server.port(), 0);
    }

    // A receiver past its hello, subscribed and counted.
    std::unique_ptr<TestReceiver> subscribed(uint8_t wants) {
        auto r = std::make_unique<TestReceiver>(server.port());
        EXPECT_TRUE(r->next());  // hello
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

    void sendSound(double captured = 1.0) {
        const std::vector<float> samples(480 * 2, 0.25f);
        server.sendSound(samples, 480, 2, 48000, captured);
    }

    QuillonServer server{nullptr, "Test", QuillonServer::Reach::loopback};
    std::atomic<int> keyframeRequests{0};
};

TEST_F(ServerTest, UnsubscribedReceiverGetsOneHelloAndPongsOnly) {
    TestReceiver r(server.port());
    auto hello = r.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, Kind::hello);
    EXPECT_EQ(hello->payload, (Bytes{2, 0}));

    server.send(picture(true), 1.0);
    sendSound();
    r.send(Kind::ping, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
    auto pong = r.next();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->kind, Kind::pong);
    EXPECT_FALSE(r.next(300ms)) << "nothing but the pong";
    EXPECT_EQ(server.counts().picture, 0);
    EXPECT_EQ(server.counts().sound, 0);
}

TEST_F(ServerTest, PingsWithEightBytesOrMoreAreEchoedShortOnesIgnored) {
    TestReceiver r(server.port());
    ASSERT_TRUE(r.next());
    r.send(Kind::ping, {1, 2, 3, 4, 5, 6, 7});
    const Bytes sixteen{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const double before = HostTime::nowSeconds();
    r.send(Kind::ping, sixteen);
    auto pong = r.next();
    ASSERT_TRUE(pong);
    ASSERT_EQ(pong->kind, Kind::pong);
    ASSERT_EQ(pong->payload.size(), 16u);
    EXPECT_EQ(Bytes(pong->payload.begin(), pong->payload.begin() + 8), Bytes(sixteen.begin(), sixteen.begin() + 8));
    const double senderTime = f64(pong->payload, 8);
    EXPECT_GE(senderTime, before);
    EXPECT_LE(senderTime, HostTime::nowSeconds());
    EXPECT_FALSE(r.next(200ms)) << "the 7-byte ping got no answer";
}

TEST_F(ServerTest, SubscriptionsChooseStreamsAndCounts) {
    auto r = subscribed(3);
    EXPECT_GE(keyframeRequests, 1) << "a new picture subscriber asks for a keyframe";

    server.send(picture(true), 1.0);
    sendSound(2.0);
    auto first = r->next();
    auto second = r->next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->kind, Kind::frame);
    EXPECT_EQ(f64(first->payload, 0), 1.0);
    EXPECT_EQ(second->kind, Kind::sound);

    // Sound only: pictures stop.
    r->send(Kind::subscribe, {2});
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
    server.send(picture(false), 5.0);
    sendSound(5.5);
    server.send(picture(true), 6.0);
    server.send(picture(false), 7.0);
    auto key = r->next();
    auto after = r->next();
    ASSERT_TRUE(key && after);
    EXPECT_EQ(f64(key->payload, 0), 6.0);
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

TEST_F(ServerTest, WaitingSubscriberAsksForAKeyframeOncePerPicture) {
    auto r = subscribed(1);
    ASSERT_TRUE(waitFor([&] { return keyframeRequests == 1; }));
    for (int i = 0; i < 3; ++i) server.send(picture(false), i);
    ASSERT_TRUE(waitFor([&] { return keyframeRequests == 4; }));
    server.send(picture(true), 10);
    server.send(picture(false), 11);
    ASSERT_TRUE(r->next());
    ASSERT_TRUE(r->next());
    EXPECT_EQ(keyframeRequests, 4) << "pictures after the keyframe need nothing";

    // The receiver's own request sets it waiting again.
    r->send(Kind::keyframe, {9, 9});
    ASSERT_TRUE(waitFor([&] { return keyframeRequests == 5; }));
    server.send(picture(false), 12);
    ASSERT_TRUE(waitFor([&] { return keyframeRequests == 6; }));
    EXPECT_FALSE(r->next(200ms));
}

TEST_F(ServerTest, NewHelloOnlyForReceiversThatConnectAfterTheSourceChanged) {
    TestReceiver early(server.port());
    ASSERT_TRUE(early.next());
    server.setPictureSource("Pro Tools Video window", true);
    TestReceiver late(server.port());
    auto hello = late.next();
    ASSERT_TRUE(hello);
    Bytes expected{2, 1};
    const std::string name = "Pro Tools Video window";
    expected.insert(expected.end(), name.begin(), name.end());
    EXPECT_EQ(hello->payload, expected);
    EXPECT_FALSE(early.next(200ms));
}

TEST_F(ServerTest, GarbageLeavesTheConnectionAndOtherReceiversAlone) {
    auto good = subscribed(1);
    TestReceiver bad(server.port());
    ASSERT_TRUE(bad.next());
    bad.sendRaw({0, 0, 0, 0, 3, 1, 2, 3});   // kind 0
    bad.sendRaw({200, 0, 0, 0, 0});          // kind 200
    bad.send(Kind::hello, {2, 0});           // not for the server
    bad.send(Kind::subscribe, {});           // empty subscribe
    bad.send(Kind::ping, {0, 0, 0, 0, 0, 0, 0, 1});
    auto pong = bad.next();
    ASSERT_TRUE(pong) << "reading goes on behind unknown kinds";
    EXPECT_EQ(pong->payload[7], 1);

    bad.sendRaw({3, 0x04, 0, 0, 1, 1, 2});  // above 64 MiB: what is buffered is dropped
    std::this_thread::sleep_for(200ms);     // so the next ping arrives in a read of its own
    bad.send(Kind::ping, {0, 0, 0, 0, 0, 0, 0, 2});
    pong = bad.next();
    ASSERT_TRUE(pong) << "the connection stays";
    EXPECT_EQ(pong->payload[7], 2);
    EXPECT_EQ(server.counts().picture, 1);

    server.send(picture(true), 1.0);
    auto frame = good->next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, Kind::frame);
}

TEST_F(ServerTest, SlowReceiverLosesPicturesAbove6MiBAndIsDroppedAbove32MiB) {
    auto slow = std::make_unique<TestReceiver>(server.port(), 16 * 1024);
    ASSERT_TRUE(slow->next());
    slow->send(Kind::subscribe, {3});
    ASSERT_TRUE(waitFor([&] { return server.counts().picture == 1 && server.counts().sound == 1; }));
    auto fast = subscribed(1);
    ASSERT_TRUE(waitFor([&] { return server.counts().picture == 2 && server.counts().sound == 1; }));

    // 40 pictures of 1 MiB that the slow receiver never reads, paced by the fast one.
    for (int i = 0; i < 40; ++i) {
        server.send(picture(i == 0, 1 << 20), i);
        auto m = fast->next(10s);
        ASSERT_TRUE(m) << "the fast receiver gets every picture: " << i;
        EXPECT_EQ(f64(m->payload, 0), double(i));
    }
    const int requestsBefore = keyframeRequests;
    server.send(picture(false, 1000), 40);
    ASSERT_TRUE(waitFor([&] { return keyframeRequests > requestsBefore; }))
        << "a receiver past 6 MiB needs a keyframe";

    // Sound still flows to it until 32 MiB are outstanding, then it is dropped.
    const std::vector<float> block(65535 * 2, 0.5f);
    for (int i = 0; i < 120 && server.counts().sound > 0; ++i) {
        server.sendSound(block, 65535, 2, 48000, i);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(waitFor([&] { return server.counts().sound == 0 && server.counts().picture == 1; }));
    EXPECT_TRUE(slow->closedByServer(10s));
    ASSERT_TRUE(fast->next(1s));  // the 41st picture
}

class FailingDnsSd : public DnsSd {
public:
    std::unique_ptr<DnsSdAnnouncement> announce(const DnsSdService&, uint16_t, std::vector<uint8_t>,
                                                 std::function<void(const std::string&)> onError) override {
        onError("Daemon not running");
        return nullptr;
    }
    std::unique_ptr<DnsSdBrowse> browse(const std::string&, std::function<void(const DnsSdService&)>,
                                        std::function<void(const DnsSdService&)>,
                                        std::function<void(const std::string&)>) override {
        return nullptr;
    }
    void resolve(const DnsSdService&, std::function<void(const DnsSdResolved*)> done) override { done(nullptr); }
};

TEST(ServerAnnouncement, FailureIsAProblemWhileTcpKeepsServing) {
    QuillonServer server(std::make_shared<FailingDnsSd>(), "Test", QuillonServer::Reach::loopback);
    server.start();
    EXPECT_EQ(server.problem(), "Couldn't announce on the network (Daemon not running).");
    TestReceiver r(server.port());
    auto hello = r.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, Kind::hello);
}

}  // namespace
}  // namespace quillon
