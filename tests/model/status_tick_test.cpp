/*
 * Checks what the model's status tick publishes about its receiver server. A blocking loopback
 * client connects, reads the hello and subscribes, and the test ticks until the model reports the
 * receiver counts. A DNS-SD backend whose announcement is failed by hand from another thread shows
 * that a server's announcement failure reaches the problem line only when the model has no problem
 * of its own. The line is cleared again once the failure is withdrawn.
 */
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <mutex>

#include "base/bytes.h"
#include "model_fixture.h"
#include "recording_dnssd.h"
#include "receiver/quillon_wire.h"

namespace quillon {
namespace {

// A Mac receiver on loopback: connects, waits for the hello, subscribes.
class LoopbackReceiver {
public:
    // Each step blocks on its own io_context, so the constructor returns only after the whole
    // hello has been read.
    explicit LoopbackReceiver(uint16_t port) : socket_(context_) {
        socket_.connect({asio::ip::address_v4::loopback(), port});
        std::vector<uint8_t> envelope(QuillonWire::kEnvelopeSize);
        asio::read(socket_, asio::buffer(envelope));
        // The payload length is the 32-bit value at offset 1 of the envelope, after the kind byte.
        std::vector<uint8_t> payload(readU32(envelope, 1));
        asio::read(socket_, asio::buffer(payload));
        helloKind = envelope[0];
    }

    void subscribe(uint8_t wants) {
        // The subscribe payload is one byte of wants flags.
        const uint8_t payload[] = {wants};
        asio::write(socket_,
                    asio::buffer(QuillonWire::message(QuillonWire::Kind::subscribe, payload)));
    }

    void close() { socket_.close(); }

    uint8_t helloKind = 0;

private:
    asio::io_context context_;
    asio::ip::tcp::socket socket_;
};

using StatusTickTest = ModelFixture;

TEST_F(StatusTickTest, PublishesTheReceiverCounts) {
    launch();
    std::vector<QuillonModel::Property> changed;
    model->setObserver([&](QuillonModel::Property p) { changed.push_back(p); });

    LoopbackReceiver receiver(model->server().port());
    ASSERT_EQ(receiver.helloKind, uint8_t(QuillonWire::Kind::hello));
    // Subscribing to both picture and sound is counted once in each count.
    receiver.subscribe(QuillonWire::kWantsPicture | QuillonWire::kWantsSound);

    ASSERT_TRUE(tickUntil([&] { return model->listeners() == 1 && model->soundListeners() == 1; }));
    // Each count is announced once, listeners before soundListeners, even though tickUntil may run
    // several ticks.
    EXPECT_EQ(changed,
              (std::vector<QuillonModel::Property>{QuillonModel::Property::listeners,
                                                   QuillonModel::Property::soundListeners}));

    receiver.close();
    ASSERT_TRUE(tickUntil([&] { return model->listeners() == 0 && model->soundListeners() == 0; }));
    // Closing the socket brings both counts back to 0, adding exactly two more notifications.
    EXPECT_EQ(changed.size(), 4u);
}

// A DNS-SD backend whose announcements the test fails by hand, the way a daemon that goes away
// reports it on its own thread.
class FailingDnsSd : public QuietDnsSd {
public:
    std::unique_ptr<DnsSdAnnouncement> announce(
        const DnsSdService&, uint16_t, std::vector<uint8_t>,
        std::function<void(const std::string&)> onError) override {
        std::lock_guard guard(lock_);
        // Only the newest announcement's error callback is kept.
        onError_ = std::move(onError);
        return std::make_unique<Announcement>();
    }

    // True once announce() has been called with a callback, so the test knows fail() has something
    // to call.
    bool announced() {
        std::lock_guard guard(lock_);
        return bool(onError_);
    }

    void fail(const std::string& error) {
        // The callback is copied out, so the lock is not held while it runs.
        std::function<void(const std::string&)> onError;
        {
            std::lock_guard guard(lock_);
            onError = onError_;
        }
        // Calls the callback on a fresh thread and joins it, so the model hears the error off the
        // test thread; the join keeps the captured references alive.
        std::thread([&] { onError(error); }).join();
    }

private:
    struct Announcement : DnsSdAnnouncement {
        void setTxt(std::vector<uint8_t>) override {}
    };

    std::mutex lock_;
    std::function<void(const std::string&)> onError_;
};

struct RelayCase {
    const char* name;
    std::vector<VideoSource> catalogue;
    bool relayed;
};

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class ServerProblem : public ModelFixture, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(ServerProblem, IsShownOnlyWhenTheModelHasNoneAndGoesWithItsCause) {
    auto dnssd = std::make_shared<FailingDnsSd>();
    catalogue = GetParam().catalogue;
    launch(dnssd);
    // The model's own problem is taken before any DNS-SD failure, to compare against later.
    const std::string ownProblem = model->problem();
    ASSERT_TRUE(tickUntil([&] { return dnssd->announced(); }));

    dnssd->fail("Daemon not running");
    // The server records the failure first; one more model tick is then needed to carry it to the
    // model's problem line.
    ASSERT_TRUE(tickUntil([&] { return !model->server().problem().empty(); }));
    loop.advance(QuillonModel::kTickSeconds);
    const std::string noDaemon =
        "Macs can't find this computer because the Avahi daemon isn't running; start it with "
        "\"sudo systemctl start avahi-daemon\" and Quillon announces itself at once.";
    // Only with no problem of its own does the model show the daemon sentence; otherwise its own
    // problem stays.
    EXPECT_EQ(model->problem(), GetParam().relayed ? noDaemon : ownProblem);

    // The daemon starts and the announcement is registered: the sentence goes.
    dnssd->fail("");
    ASSERT_TRUE(tickUntil([&] { return model->server().problem().empty(); }));
    loop.advance(QuillonModel::kTickSeconds);
    EXPECT_EQ(model->problem(), GetParam().relayed ? "" : ownProblem);
}

// An Intensity input leaves the model with no problem, so the server's problem is relayed; an
// empty catalogue gives the model its own no-source problem instead.
INSTANTIATE_TEST_SUITE_P(Model, ServerProblem,
                         ::testing::Values(RelayCase{"NoProblemOfItsOwn",
                                                     {{"decklink-in:Intensity", "Intensity"}},
                                                     true},
                                           RelayCase{"NoPictureSource", {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
