// The pairing client against tv-sim's side of the conversation over loopback, and against a
// scripted peer that answers badly or not at all.
#include "pairing/pairing_client.h"

#include <gtest/gtest.h>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/bytes.h"
#include "base/manual_main_loop.h"
#include "pairing/pairing_texts.h"
#include "recording_box.h"

namespace quillon {
namespace {

using Kind = PairingStep::Kind;
constexpr const char* kMacID = "5B1E7A52-9C1D-4F43-8E0B-1D2C3B4A5F60";
constexpr const char* kPassword = "abcd-efgh-jkmn";

class PairingClientTest : public ::testing::Test {
protected:
    // Destroys the client first, while steps and remembered (which its callbacks write to) still
    // exist, and then the box it talks to.
    ~PairingClientTest() override {
        client.reset();
        tv.reset();
    }

    void startTV(PairingResponder::Options options = {}) {
        // Replacing tv destroys any box left from an earlier case in the same test.
        tv = std::make_unique<RecordingBox>(std::move(options));
    }

    PairingDevice device(uint16_t port) const {
        return {"Living Room", "tv", {"127.0.0.1", port}, "TVSIM-1"};
    }

    // knownTrust is the trust remembered for this box; pairing without a number only succeeds when
    // the box proves that same trust.
    void startClient(uint16_t port, std::optional<Pairing::Key> trust = std::nullopt) {
        client = std::make_unique<PairingClient>(loop);
        client->macID = kMacID;
        client->knownTrust = trust;
        client->password = kPassword;
        // Steps are recorded in order, so tests can compare the whole sequence.
        client->onStep = [this](const PairingStep& step) { steps.push_back(step); };
        client->onRemember = [this](const std::string& id, const Pairing::Key& trust) {
            remembered.emplace_back(id, trust);
        };
        client->start(device(port), "Studio Mac");
    }

    // Runs the loop until `done` holds; false after `limit`.
    template <typename Done>
    bool until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            loop.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Only the latest step counts, so having passed through kind earlier does not satisfy it.
    bool reached(Kind kind) {
        return until([&] { return !steps.empty() && steps.back().kind == kind; });
    }

    std::string number() { return tv->number(); }
    std::vector<PairingResponder::Paired> deliveredSoFar() { return tv->delivered(); }

    ManualMainLoop loop;
    std::unique_ptr<RecordingBox> tv;
    std::unique_ptr<PairingClient> client;
    std::vector<PairingStep> steps;
    std::vector<std::pair<std::string, Pairing::Key>> remembered;
};

// How a user may type the number the box shows.
struct Typing {
    const char* name;
    // Turns the four digits shown into what the user types.
    std::string (*type)(const std::string& number);
};

void PrintTo(const Typing& t, std::ostream* os) { *os << t.name; }

class PairingByNumber : public PairingClientTest, public ::testing::WithParamInterface<Typing> {};

TEST_P(PairingByNumber, DeliversThePasswordAndRemembersTheTrust) {
    startTV();
    startClient(tv->port());
    ASSERT_TRUE(reached(Kind::waitingForNumber));
    ASSERT_EQ(number().size(), 4u);
    // confirm returns true when the typed digits match, so spaces and dashes between the digits
    // are accepted.
    EXPECT_TRUE(client->confirm(GetParam().type(number()), kPassword));
    ASSERT_TRUE(reached(Kind::paired));
    // 9000 is the port the client reports when the box gives no valid stream port.
    EXPECT_EQ(steps, (std::vector<PairingStep>{PairingStep::connecting(),
                                               PairingStep::waitingForNumber(),
                                               PairingStep::sending(),
                                               PairingStep::paired("127.0.0.1", 9000)}));
    ASSERT_TRUE(until([&] { return !remembered.empty(); }));
    EXPECT_EQ(remembered[0].first, "TVSIM-1");
    EXPECT_EQ(tv->responder->trustFor(kMacID), remembered[0].second) << "both ends keep the same trust";
    ASSERT_EQ(deliveredSoFar().size(), 1u);
    EXPECT_EQ(deliveredSoFar()[0].password, kPassword);
    EXPECT_EQ(deliveredSoFar()[0].macName, "Studio Mac");
    EXPECT_TRUE(deliveredSoFar()[0].byNumber);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, PairingByNumber,
    ::testing::Values(Typing{"AsShown", [](const std::string& n) { return n; }},
                      Typing{"WithSpace", [](const std::string& n) { return n.substr(0, 2) + " " + n.substr(2); }},
                      Typing{"WithDashes",
                             [](const std::string& n) {
                                 // Puts a dash between the digits, so 1234 becomes 1-2-3-4.
                                 return std::string{n[0], '-', n[1], '-', n[2], '-', n[3]};
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives a number other than the right one: 0000, or 0001 when the right one is 0000.
std::string wrongNumber(const std::string& right) { return right == "0000" ? "0001" : "0000"; }

TEST_F(PairingClientTest, TwoWrongNumbersLeaveItWaitingForTheRightOne) {
    startTV();
    startClient(tv->port());
    ASSERT_TRUE(reached(Kind::waitingForNumber));
    EXPECT_FALSE(client->confirm(wrongNumber(number()), kPassword));
    // A number of the wrong length is refused as well.
    EXPECT_FALSE(client->confirm("12", kPassword));
    // Lets anything the refused tries posted reach steps before checking.
    loop.runPending();
    EXPECT_EQ(steps.back(), PairingStep::waitingForNumber()) << "a wrong number is no step";
    EXPECT_TRUE(client->confirm(number(), kPassword));
    EXPECT_TRUE(reached(Kind::paired));
}

TEST_F(PairingClientTest, ThirdWrongNumberEndsTheAttempt) {
    startTV();
    startClient(tv->port());
    ASSERT_TRUE(reached(Kind::waitingForNumber));
    // The third refusal closes the connection and posts a failed step.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(client->confirm(wrongNumber(number()), kPassword));
    ASSERT_TRUE(reached(Kind::failed));
    EXPECT_EQ(steps.back().message, PairingTexts::kThreeWrongNumbers);
    // The right number no longer counts: the connection is closed.
    EXPECT_FALSE(client->confirm(number(), kPassword));
    EXPECT_TRUE(deliveredSoFar().empty());
}

TEST_F(PairingClientTest, KnownBoxWithTheRightProofGetsThePasswordWithoutANumber) {
    // Both ends hold the same key, so the box can prove it and the client goes on without showing
    // a number.
    Pairing::Key trust{};
    trust.fill(0x5A);
    startTV();
    tv->responder->setTrust(kMacID, trust);
    startClient(tv->port(), trust);
    ASSERT_TRUE(reached(Kind::paired));
    EXPECT_EQ(steps, (std::vector<PairingStep>{PairingStep::connecting(), PairingStep::sending(),
                                               PairingStep::paired("127.0.0.1", 9000)}));
    EXPECT_TRUE(number().empty()) << "no number was shown";
    ASSERT_EQ(deliveredSoFar().size(), 1u);
    EXPECT_FALSE(deliveredSoFar()[0].byNumber);
    EXPECT_EQ(deliveredSoFar()[0].password, kPassword);
    // Runs posted work, so a late onRemember would show up in remembered.
    loop.runPending();
    EXPECT_TRUE(remembered.empty()) << "the stored trust stays as it is";
}

TEST_F(PairingClientTest, KnownAnswerWithoutOurTrustOrWithAWrongProofFails) {
    Pairing::Key ours{}, theirs{};
    ours.fill(1);
    theirs.fill(2);
    // claimKnown makes the box answer as if it knew this computer; tvTrust and macTrust are the
    // keys each end holds.
    struct Case {
        const char* name;
        bool claimKnown;
        std::optional<Pairing::Key> tvTrust;
        std::optional<Pairing::Key> macTrust;
    };
    // In the first case the box claims to know the computer but the client holds no trust. In the
    // second, each end holds a different key, so the box's proof does not match.
    const Case cases[] = {
        {"no trust held here", true, std::nullopt, std::nullopt},
        {"the box proves another trust", false, theirs, ours},
    };
    // Each case builds a new box and client, and startTV and startClient replace the previous
    // ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steps.clear();
        PairingResponder::Options options;
        options.claimKnown = c.claimKnown;
        startTV(options);
        if (c.tvTrust) tv->responder->setTrust(kMacID, *c.tvTrust);
        startClient(tv->port(), c.macTrust);
        ASSERT_TRUE(reached(Kind::failed));
        EXPECT_EQ(steps.back().message, PairingTexts::kNotPairedBefore);
        EXPECT_TRUE(deliveredSoFar().empty());
    }
}

TEST_F(PairingClientTest, ARefusalShowsTheBoxsReason) {
    PairingResponder::Options options;
    // The box refuses after the number with this text, which becomes the failure message.
    options.refusal = "Busy";
    startTV(options);
    startClient(tv->port());
    ASSERT_TRUE(reached(Kind::waitingForNumber));
    EXPECT_TRUE(client->confirm(number(), kPassword));
    ASSERT_TRUE(reached(Kind::failed));
    EXPECT_EQ(steps.back(), PairingStep::failed("Busy"));
    loop.runPending();
    EXPECT_TRUE(remembered.empty());
}

TEST_F(PairingClientTest, OnlyAPortFrom1To65535ReplacesTheDefault) {
    // Only ports 1 to 65535 are used: 0, 70000, -5 and no port at all each give 9000, while 5555
    // and 65535 are kept.
    const std::pair<std::optional<int64_t>, uint16_t> cases[] = {
        {std::nullopt, 9000}, {0, 9000}, {70000, 9000}, {-5, 9000}, {5555, 5555}, {65535, 65535}};
    for (const auto& [sent, expected] : cases) {
        SCOPED_TRACE(sent ? std::to_string(*sent) : "none");
        steps.clear();
        PairingResponder::Options options;
        options.streamPort = sent;
        startTV(options);
        startClient(tv->port());
        ASSERT_TRUE(reached(Kind::waitingForNumber));
        ASSERT_TRUE(client->confirm(number(), kPassword));
        ASSERT_TRUE(reached(Kind::paired));
        EXPECT_EQ(steps.back().port, expected);
    }
}

TEST_F(PairingClientTest, NobodyListeningIsTheWaitingCase) {
    uint16_t closed = 0;
    {
        asio::io_context context;
        // Binding port 0 lets the system pick a free port; the acceptor closes at the end of the
        // block, so the client finds no listener there.
        asio::ip::tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
        closed = probe.local_endpoint().port();
    }
    startClient(closed);
    ASSERT_TRUE(reached(Kind::failed));
    // A refused connection goes straight from connecting to failed, with the unreachable text
    // naming the device.
    EXPECT_EQ(steps, (std::vector<PairingStep>{
                         PairingStep::connecting(),
                         PairingStep::failed(PairingTexts::unreachable("Living Room"))}));
}

// A peer that takes the hello and then answers with `reply` (raw bytes), or says nothing.
class ScriptedPeer {
public:
    // Members are initialized in declaration order and thread_ is declared last, so acceptor_,
    // lock_, wake_ and done_ exist before serve starts.
    explicit ScriptedPeer(std::optional<std::vector<uint8_t>> reply)
        : acceptor_(context_, {asio::ip::address_v4::loopback(), 0}),
          thread_([this, reply = std::move(reply)] { serve(reply); }) {}
    // Releases serve from its final wait and joins it; serve's socket closes only then, so a
    // silent peer holds the connection open until here.
    ~ScriptedPeer() {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void serve(const std::optional<std::vector<uint8_t>>& reply) {
        asio::ip::tcp::socket socket(context_);
        asio::error_code error;
        // Accepts one connection; if that fails, the thread ends without waiting.
        acceptor_.accept(socket, error);
        if (error) return;
        std::array<uint8_t, 4> length{};
        // The hello is read only to take it off the wire: a 4-byte length, then that many bytes.
        asio::read(socket, asio::buffer(length), error);
        std::vector<uint8_t> hello(readU32(length, 0));
        asio::read(socket, asio::buffer(hello), error);
        // With a reply the peer writes it and closes at once; the empty reply of ClosedAtOnce is
        // just a close.
        if (reply) {
            asio::write(socket, asio::buffer(*reply), error);
            socket.close();
        }
        std::unique_lock guard(lock_);
        // Keeps the thread, and the socket it owns, alive until the destructor sets done_.
        wake_.wait(guard, [&] { return done_; });
    }

    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// announced replaces the true length, so a frame can promise more bytes than it carries.
std::vector<uint8_t> framed(const std::string& body, std::optional<uint32_t> announced = {}) {
    std::vector<uint8_t> out;
    appendU32(out, announced.value_or(uint32_t(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

struct BadReply {
    const char* name;
    std::vector<uint8_t> bytes;
};

// A valid X25519 public key in Base64 (RFC 7748's Bob), and one a byte short.
constexpr const char* kPub = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";
constexpr const char* kShortPub = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IKw==";

void PrintTo(const BadReply& r, std::ostream* os) { *os << r.name; }

class PairingClientBadReply : public PairingClientTest,
                              public ::testing::WithParamInterface<BadReply> {};

TEST_P(PairingClientBadReply, EndsTheAttemptWithTheUnexpectedAnswerSentence) {
    // Each reply answers the client's hello, and every one must end with the same generic failure
    // text.
    ScriptedPeer peer(GetParam().bytes);
    startClient(peer.port());
    ASSERT_TRUE(reached(Kind::failed));
    EXPECT_EQ(steps.back().message, PairingTexts::kUnexpectedAnswer);
}

// FrameOf65536Bytes is one byte past the largest frame. OtherType sends "ok" where "pin" is
// expected. ClosedMidMessage promises 100 bytes and closes after 11.
INSTANTIATE_TEST_SUITE_P(
    Replies, PairingClientBadReply,
    ::testing::Values(
        BadReply{"ClosedAtOnce", {}},
        BadReply{"EmptyFrame", framed("")},
        BadReply{"FrameOf65536Bytes", framed(std::string(65536, ' '))},
        BadReply{"NotAnObject", framed(R"(["pin"])")},
        BadReply{"NotJson", framed("pin")},
        BadReply{"OtherType", framed(std::string(R"({"t":"ok","pub":")") + kPub + R"("})")},
        BadReply{"KeyOf31Bytes", framed(std::string(R"({"t":"pin","pub":")") + kShortPub + R"("})")},
        BadReply{"KeyNotBase64", framed(R"({"t":"pin","pub":"not base64"})")},
        BadReply{"NoKey", framed(R"({"t":"pin"})")},
        BadReply{"ClosedMidMessage", framed(R"({"t":"pin"})", 100)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairingClientTest, APeerThatSaysNothingLeavesItWaitingUntilCancelled) {
    ScriptedPeer peer(std::nullopt);
    startClient(peer.port());
    // Nothing ends the attempt by itself: no time limit after the connection is made.
    until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(steps, std::vector<PairingStep>{PairingStep::connecting()});
    const auto before = std::chrono::steady_clock::now();
    client->cancel();
    client.reset();
    // cancel and destroy must return promptly even though the peer still holds the connection
    // open.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    loop.runPending();
    EXPECT_EQ(steps.size(), 1u) << "a cancelled attempt reports nothing more";
}

}  // namespace
}  // namespace quillon
