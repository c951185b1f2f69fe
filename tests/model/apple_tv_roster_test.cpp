// The roster of set-top boxes through the model's operations, with real pairing clients against
// tv-sim's responder on loopback and nearby boxes from a browser over DNS-SD in memory.
#include <gtest/gtest.h>

#include "base/app_error.h"
#include "loopback_link.h"
#include "memory_credentials.h"
#include "model/model_texts.h"
#include "model_fixture.h"
#include "receiver/quillon_wire.h"
#include "tests/pairing/fake_dnssd.h"
#include "tests/pairing/recording_box.h"

namespace quillon {
namespace {

// This computer's id, saved under PairingMemory::kMyIDKey at launch; KnownBox's trust on the box
// is keyed by it.
constexpr const char* kMacID = "0C4F2E3A-7B5D-4C1E-9A8F-6D2B1E0F3A47";
// Announced in each box's TXT record and set as the responder's device id, so paired boxes and
// nearby devices match by id.
constexpr const char* kTVID = "TVSIM-1";

// The box every test here pairs with: tv-sim's id and a fixed stream port.
class Box : public RecordingBox {
public:
    explicit Box(PairingResponder::Options options = {})
        : RecordingBox(withIdentity(std::move(options))) {}

private:
    // Overrides only the id and stream port, so options such as forgetTrusts pass through.
    static PairingResponder::Options withIdentity(PairingResponder::Options options) {
        options.deviceID = kTVID;
        options.streamPort = 7300;
        return options;
    }
};

class AppleTVRoster : public ModelFixture {
protected:
    // The model holds pointers to members of this class, such as credentials, which are destroyed
    // before the base fixture's members, so the model must go first, then the browser.
    ~AppleTVRoster() override {
        model.reset();
        browser.reset();
    }

    // deps.now reads the loop's clock, so loop.advance() moves the model's time for the sheet
    // delay and the once-a-minute reconnection.
    void launchRoster() {
        settings().set(PairingMemory::kMyIDKey, kMacID);
        credentials.secrets["stream-password/"] = "abcd-efgh-jkmn";
        browser = std::make_shared<PairingBrowser>(loop, dnssd);
        launch(nullptr, [this](QuillonModel::Dependencies& deps) {
            deps.credentials = &credentials;
            deps.pairingBrowser = browser;
            deps.now = [this] { return loop.now(); };
            deps.makeAppleTVLink = makeLoopbackLink;
        });
    }

    // Announces the box on loopback at its own port, with kind "tv" and kTVID.
    void announce(const Box& box, const std::string& name = "Den") {
        dnssd->appear(name, "127.0.0.1", box.port(),
                      QuillonWire::txt({{"kind", "tv"}, {"id", kTVID}}));
    }

    // Steps the loop with short real pauses, for the clients' and the browser's threads.
    template <typename Done>
    bool until(Done done) {
        // Up to 2000 rounds of 5 ms, about 10 s. Each round runs the loop's pending tasks, through
        // which results from the client and browser threads reach the model; a last check follows
        // the final round.
        for (int i = 0; i < 2000; ++i) {
            loop.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    // Pairs the one nearby box by its number, through the sheet's operations.
    void pairByNumber(Box& box) {
        ASSERT_TRUE(until([&] { return model->newTVs().size() == 1; }));
        model->pair(model->newTVs()[0]);
        ASSERT_TRUE(until([&] {
            return model->pairingStep().kind == PairingStep::Kind::waitingForNumber;
        }));
        // Confirms with the number the box shows and the link's stream password, as a user would
        // enter it.
        ASSERT_TRUE(model->pairingClient()->confirm(box.number(), model->appleTV()->password()));
        ASSERT_TRUE(until([&] { return model->pairingStep().kind == PairingStep::Kind::paired; }));
    }

    bool pinned(const std::string& address) {
        for (const auto& peer : model->appleTV()->udp().livePeers()) {
            if (addressString(peer) == address) return true;
        }
        return false;
    }

    bool blocked(const std::string& host, uint16_t port) {
        // Dereferences the resolved address without checking it; the hosts passed here are numeric
        // loopback addresses.
        return model->appleTV()->udp().isBlocked(*resolveIPv4(host, port));
    }

    std::shared_ptr<FakeDnsSd> dnssd = std::make_shared<FakeDnsSd>();
    std::shared_ptr<PairingBrowser> browser;
    MemoryCredentials credentials;
};

TEST_F(AppleTVRoster, PairingByNumberRecordsPinsAndRemembersTheBoxThenClosesTheSheet) {
    Box box;
    launchRoster();
    announce(box);
    pairByNumber(box);

    const PairedTV den{"Den", "127.0.0.1", 7300, kTVID};
    EXPECT_EQ(model->pairedTVs(), std::vector<PairedTV>{den});
    EXPECT_EQ(settingsOnDisk()["appleTVs"], encodePairedTVs({den}));
    EXPECT_TRUE(pinned("127.0.0.1:7300"));
    ASSERT_EQ(box.delivered().size(), 1u);
    EXPECT_EQ(box.delivered()[0].password, "abcd-efgh-jkmn");
    EXPECT_EQ(box.delivered()[0].macName, "Studio Mac");
    // The trust is recorded only after pairing completes, so the test waits for it.
    ASSERT_TRUE(until([&] { return model->knows(den); }));
    EXPECT_EQ(settingsOnDisk()["pairing.known"], nlohmann::json({{kTVID, {{"name", "Den"}}}}));
    EXPECT_TRUE(model->newTVs().empty());
    EXPECT_TRUE(model->isWaiting(den));

    ASSERT_TRUE(model->pairingWith());
    // The sheet stays open at 1.4 s and has closed by 1.6 s.
    loop.advance(1.4);
    EXPECT_TRUE(model->pairingWith()) << "the sheet shows its success a moment";
    loop.advance(0.2);
    EXPECT_FALSE(model->pairingWith());
}

TEST_F(AppleTVRoster, PairingAgainUnderANewAddressRetiresTheOldOne) {
    settings().set("appleTVs", encodePairedTVs({{"Den", "127.0.0.2", 7000, kTVID},
                                                {"Attic", "127.0.0.3", 7001, std::nullopt}}));
    Box box;
    launchRoster();
    EXPECT_TRUE(pinned("127.0.0.2:7000"));
    // Already paired, so it is not offered as new; the user pairs it again from its row.
    announce(box);
    ASSERT_TRUE(until([&] { return model->nearbyTVs().size() == 1; }));
    // The box is already in the paired list, so it is picked from nearbyTVs rather than newTVs.
    model->pair(model->nearbyTVs()[0]);
    ASSERT_TRUE(until([&] { return model->pairingStep().kind == PairingStep::Kind::waitingForNumber; }));
    ASSERT_TRUE(model->pairingClient()->confirm(box.number(), model->appleTV()->password()));
    ASSERT_TRUE(until([&] { return model->pairingStep().kind == PairingStep::Kind::paired; }));

    // Den leaves its old place and goes to the end under its new address. The old address is
    // blocked and unpinned, while Attic stays pinned and unchanged.
    const std::vector<PairedTV> expected = {{"Attic", "127.0.0.3", 7001, std::nullopt},
                                            {"Den", "127.0.0.1", 7300, kTVID}};
    EXPECT_EQ(model->pairedTVs(), expected);
    EXPECT_EQ(settingsOnDisk()["appleTVs"], encodePairedTVs(expected));
    EXPECT_TRUE(blocked("127.0.0.2", 7000));
    EXPECT_FALSE(pinned("127.0.0.2:7000"));
    EXPECT_TRUE(pinned("127.0.0.1:7300"));
    EXPECT_TRUE(pinned("127.0.0.3:7001"));
}

// A box that trusts this computer, and this computer's trust for it, before launch.
class KnownBox : public AppleTVRoster {
protected:
    void trustEachOther(Box& box) {
        // Both sides get the same key, all bytes 0x42: the responder trusts kMacID, and
        // PairingMemory records the trust for kTVID. Den is listed at the box's own address and
        // port.
        Pairing::Key trust{};
        trust.fill(0x42);
        box.responder->setTrust(kMacID, trust);
        PairingMemory(settings(), credentials).remember(kTVID, "Den", trust);
        settings().set("appleTVs", encodePairedTVs({{"Den", "127.0.0.1", 7300, kTVID}}));
    }
};

TEST_F(KnownBox, ReappearingIsReconnectedWithoutANumberAtMostOnceAMinute) {
    Box box;
    trustEachOther(box);
    launchRoster();
    announce(box);
    // The reconnection delivers without a number, so the box never shows one and no sheet opens.
    ASSERT_TRUE(until([&] { return box.delivered().size() == 1; }));
    EXPECT_FALSE(box.delivered()[0].byNumber);
    EXPECT_TRUE(box.number().empty());
    EXPECT_FALSE(model->pairingWith()) << "no sheet for a reconnection";

    // Gone and back within the minute: left alone.
    dnssd->leave("Den");
    ASSERT_TRUE(until([&] { return model->nearbyTVs().empty(); }));
    loop.advance(30);
    announce(box);
    ASSERT_TRUE(until([&] { return model->nearbyTVs().size() == 1; }));
    // A real pause gives any reconnection attempt time to reach the box before the count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    loop.runPending();
    EXPECT_EQ(box.delivered().size(), 1u);

    // Gone and back after the minute: reconnected again.
    dnssd->leave("Den");
    ASSERT_TRUE(until([&] { return model->nearbyTVs().empty(); }));
    // 61 s have now passed since the first reconnection, so this return must reconnect again.
    loop.advance(31);
    announce(box);
    ASSERT_TRUE(until([&] { return box.delivered().size() == 2; }));
    EXPECT_EQ(model->pairedTVs(), (std::vector<PairedTV>{{"Den", "127.0.0.1", 7300, kTVID}}));
}

TEST_F(KnownBox, ABoxThatAsksForTheNumberAgainHasItsTrustForgotten) {
    PairingResponder::Options options;
    // The box forgets its trusts and asks for the number again. The model must then drop its own
    // trust from both the store and "pairing.known", while keeping the box paired.
    options.forgetTrusts = true;
    Box box(options);
    trustEachOther(box);
    launchRoster();
    const PairedTV den{"Den", "127.0.0.1", 7300, kTVID};
    ASSERT_TRUE(model->knows(den));
    announce(box);
    ASSERT_TRUE(until([&] { return !model->knows(den); }));
    EXPECT_EQ(credentials.secrets.count(std::string("pairing-trust/") + kTVID), 0u);
    EXPECT_EQ(settingsOnDisk()["pairing.known"], nlohmann::json::object());
    EXPECT_TRUE(box.delivered().empty());
    EXPECT_EQ(model->pairedTVs(), std::vector<PairedTV>{den}) << "still paired, by number next";
}

TEST_F(AppleTVRoster, ForgettingThenPairingAgainSaysARestartIsNeeded) {
    Box box;
    launchRoster();
    announce(box);
    pairByNumber(box);
    const PairedTV den = model->pairedTVs().at(0);
    ASSERT_TRUE(until([&] { return model->knows(den); }));

    // Forgetting removes the box from the list and from disk, blocks its address and offers the
    // box as new again.
    model->forget(den);
    EXPECT_TRUE(model->pairedTVs().empty());
    EXPECT_EQ(settingsOnDisk()["appleTVs"], nlohmann::json::array());
    EXPECT_FALSE(model->knows(den));
    EXPECT_TRUE(blocked("127.0.0.1", 7300));
    EXPECT_EQ(model->newTVs().size(), 1u) << "offered for pairing again";

    // Closes the sheet still open from the first pairing, since the loop's time has not moved on.
    model->cancelPairing();
    pairByNumber(box);
    // Pairing again after forgetting reports that a restart is needed, and the old address stays
    // blocked.
    EXPECT_EQ(model->problem(), ModelTexts::wasForgotten("Den"));
    EXPECT_EQ(model->pairedTVs(), std::vector<PairedTV>{den});
    EXPECT_TRUE(blocked("127.0.0.1", 7300)) << "blocked until the program restarts";
}

TEST_F(AppleTVRoster, CancellingClosesTheSheetAndAbandonsThePairing) {
    Box box;
    launchRoster();
    announce(box);
    ASSERT_TRUE(until([&] { return model->newTVs().size() == 1; }));
    model->pair(model->newTVs()[0]);
    ASSERT_TRUE(until([&] { return model->pairingStep().kind == PairingStep::Kind::waitingForNumber; }));
    // Cancelling at the number step closes the sheet and drops the client. After the pending tasks
    // run, nothing is paired and nothing reached the box.
    model->cancelPairing();
    EXPECT_FALSE(model->pairingWith());
    EXPECT_EQ(model->pairingClient(), nullptr);
    loop.runPending();
    EXPECT_TRUE(model->pairedTVs().empty());
    EXPECT_TRUE(box.delivered().empty());
}

TEST_F(AppleTVRoster, BoxesWithoutAnIdAreMatchedByName) {
    launchRoster();
    dnssd->appear("Kitchen", "127.0.0.1", 1, QuillonWire::txt({{"kind", "tv"}}));
    dnssd->appear("Den", "127.0.0.1", 2, QuillonWire::txt({{"id", "other-id"}}));
    // Den is listed first, with an empty kind because its record has none; Kitchen's id is empty
    // for the same reason.
    ASSERT_TRUE(until([&] { return model->nearbyTVs().size() == 2; }));
    EXPECT_EQ(model->nearbyTVs()[0].name, "Den");
    EXPECT_EQ(model->nearbyTVs()[0].kind, "");
    EXPECT_EQ(model->nearbyTVs()[1].id, "");

    // Matched by name alone, although the address and port differ from what was announced.
    const PairedTV kitchen{"Kitchen", "127.0.0.9", 7000, std::nullopt};
    EXPECT_EQ(model->nearby(kitchen)->name, "Kitchen");
    EXPECT_TRUE(model->isWaiting(kitchen));
    EXPECT_FALSE(model->knows(kitchen));
    // A paired box with an id matches a device of the same name even with another id.
    EXPECT_TRUE(model->isWaiting({"Den", "127.0.0.8", 7000, "tv-9"}));
    EXPECT_FALSE(model->isWaiting({"Hall", "127.0.0.7", 7000, "tv-8"}));
}

TEST_F(AppleTVRoster, WithoutALinkPairingSaysSo) {
    settings().set(PairingMemory::kMyIDKey, kMacID);
    browser = std::make_shared<PairingBrowser>(loop, dnssd);
    launch(nullptr, [this](QuillonModel::Dependencies& deps) {
        deps.credentials = &credentials;
        deps.pairingBrowser = browser;
        // Every link attempt throws, so pairing must report kNoAppleTVLink at once without opening
        // a sheet.
        deps.makeAppleTVLink = [](const std::string&) -> std::shared_ptr<AppleTVLink> {
            throw AppError("Could not create network socket");
        };
    });
    Box box;
    announce(box);
    ASSERT_TRUE(until([&] { return model->newTVs().size() == 1; }));
    model->pair(model->newTVs()[0]);
    EXPECT_EQ(model->problem(), ModelTexts::kNoAppleTVLink);
    EXPECT_FALSE(model->pairingWith());
}

}  // namespace
}  // namespace quillon
