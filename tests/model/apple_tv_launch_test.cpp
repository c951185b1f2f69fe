/*
 * Tests what happens at launch: where the stream password comes from, how the stored list of
 * paired set-top boxes is decoded, and how launch carries on when no password or network link can
 * be had. The credential store is checked first; a password left in the old setting is moved from
 * the settings file into the store; failing both, a new one is generated and saved. Paired boxes
 * from settings become pinned UDP peers of the link, and a launch note shows only when no picture
 * problem takes its place.
 */
#include "base/app_error.h"
#include "loopback_link.h"
#include "memory_credentials.h"
#include "model/apple_tv_password.h"
#include "model_fixture.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

namespace quillon {
namespace {

using AppleTVLaunch = ModelFixture;

// The store key is "stream-password/". The old setting is removed from the file on disk only once
// the store holds the value.
TEST_F(AppleTVLaunch, StreamPasswordComesFromTheStoreThenTheOldSettingThenIsMadeAnew) {
    MemoryCredentials credentials;
    settings().set("appleTVPassword", "abcd-efgh-jkmn");
    EXPECT_EQ(savedAppleTVPassword(credentials, settings()), "abcd-efgh-jkmn");
    EXPECT_EQ(credentials.secrets["stream-password/"], "abcd-efgh-jkmn");
    EXPECT_FALSE(settingsOnDisk().contains("appleTVPassword")) << "the secret left the settings file";

    // Once the store has a value, it wins.
    credentials.secrets["stream-password/"] = "pqrs-tuvw-xyz2";
    EXPECT_EQ(savedAppleTVPassword(credentials, settings()), "pqrs-tuvw-xyz2");

    credentials.secrets.clear();
    const std::string fresh = savedAppleTVPassword(credentials, settings());
    // A new password has the same 14-character length as the stored ones, and it is saved so the
    // next call returns it.
    EXPECT_EQ(fresh.size(), 14u);
    EXPECT_EQ(credentials.secrets["stream-password/"], fresh);
    EXPECT_EQ(savedAppleTVPassword(credentials, settings()), fresh) << "the same at the next launch";
}

TEST_F(AppleTVLaunch, OldSettingStaysWhenTheStoreRefusesIt) {
    MemoryCredentials credentials;
    // With every store write failing, the move cannot finish, so the old setting must stay on disk
    // and still be returned.
    credentials.failWrites = true;
    settings().set("appleTVPassword", "abcd-efgh-jkmn");
    EXPECT_EQ(savedAppleTVPassword(credentials, settings()), "abcd-efgh-jkmn");
    EXPECT_EQ(settingsOnDisk().value("appleTVPassword", ""), "abcd-efgh-jkmn") << "nothing lost";
}

class AppleTVModel : public ModelFixture {
protected:
    // Launches with the in-memory store and a link factory. The factory records the password it
    // was given and returns a loopback link, or throws AppError when linkFails is set.
    void launchWithLink() {
        launch(nullptr, [this](QuillonModel::Dependencies& deps) {
            deps.credentials = &credentials;
            deps.makeAppleTVLink = [this](const std::string& password) {
                if (linkFails) throw AppError("Could not create network socket");
                usedPassword = password;
                return makeLoopbackLink(password);
            };
        });
    }

    MemoryCredentials credentials;
    bool linkFails = false;
    std::string usedPassword;
};

// OpenSSL's random source fails while this lives.
class FailingRandom {
public:
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    // Swaps in a random method whose bytes and status calls return 0, which OpenSSL treats as
    // failure; the saved method is restored on destruction.
    FailingRandom() : saved_(RAND_get_rand_method()) { RAND_set_rand_method(&failing_); }
    ~FailingRandom() { RAND_set_rand_method(saved_); }

private:
    const RAND_METHOD* saved_;
    RAND_METHOD failing_{nullptr, [](unsigned char*, int) { return 0; }, nullptr, nullptr, nullptr,
                         [] { return 0; }};
#pragma clang diagnostic pop
};

TEST_F(AppleTVModel, LaunchGoesOnWithoutSetTopBoxesWhenNoPasswordCanBeMade) {
    {
        // The scope ends before the checks, so randomness is restored once launch has run.
        FailingRandom failing;  // no stored password, and no new one can be made
        launchWithLink();
    }
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->appleTV(), nullptr);
    // With no password, nothing is written to the store and no link is made.
    EXPECT_TRUE(credentials.secrets.empty());
}

TEST_F(AppleTVModel, PairedTVsArePinnedDestinationsRightAfterLaunch) {
    credentials.secrets["stream-password/"] = "abcd-efgh-jkmn";
    // The second entry has no id: it decodes to nullopt, and saving the list back must not add an
    // "id" key.
    settings().set("appleTVs", nlohmann::json::parse(R"([
        {"name": "Living Room", "host": "127.0.0.1", "port": 7000, "id": "tv-1"},
        {"name": "Studio", "host": "127.0.0.2", "port": 7001}])"));
    launchWithLink();
    ASSERT_NE(model->appleTV(), nullptr);
    EXPECT_EQ(usedPassword, "abcd-efgh-jkmn");
    ASSERT_EQ(model->pairedTVs().size(), 2u);
    EXPECT_EQ(model->pairedTVs()[0], (PairedTV{"Living Room", "127.0.0.1", 7000, "tv-1"}));
    EXPECT_EQ(model->pairedTVs()[1], (PairedTV{"Studio", "127.0.0.2", 7001, std::nullopt}));
    EXPECT_FALSE(settingsOnDisk()["appleTVs"][1].contains("id"));

    // Both hosts are pinned as live peers, in list order.
    const auto peers = model->appleTV()->udp().livePeers();
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(addressString(peers[0]), "127.0.0.1:7000");
    EXPECT_EQ(addressString(peers[1]), "127.0.0.2:7001");
}

TEST_F(AppleTVModel, StoredListThatDoesNotDecodeMeansNoPairedTVs) {
    // Each stored value is invalid in one way: it is not an array, a port is missing, a port
    // exceeds 65535, or an id is a number. Each must yield no paired boxes and no peers, and must
    // leave the stored value on disk as it was.
    const nlohmann::json cases[] = {
        nlohmann::json::parse(R"({"name": "not a list"})"),
        nlohmann::json::parse(R"([{"name": "No port", "host": "127.0.0.1"}])"),
        nlohmann::json::parse(R"([{"name": "Big port", "host": "127.0.0.1", "port": 70000}])"),
        nlohmann::json::parse(R"([{"name": "Number id", "host": "127.0.0.1", "port": 1, "id": 5}])"),
    };
    for (const auto& stored : cases) {
        SCOPED_TRACE(stored.dump());
        settings().set("appleTVs", stored);
        launchWithLink();
        EXPECT_TRUE(model->pairedTVs().empty());
        EXPECT_TRUE(model->appleTV()->udp().livePeers().empty());
        EXPECT_EQ(settingsOnDisk()["appleTVs"], stored) << "nothing written back";
        // Drops the model so the next case launches afresh.
        model.reset();
    }
}

TEST_F(AppleTVModel, WithoutALinkTheProgramRunsOnForMacReceivers) {
    // The link factory throws. Launch must still decode the paired list, start the server on a
    // real port, and after a second report no boxes being watched.
    linkFails = true;
    settings().set("appleTVs", nlohmann::json::parse(R"([{"name": "TV", "host": "127.0.0.1", "port": 7000}])"));
    launchWithLink();
    EXPECT_EQ(model->appleTV(), nullptr);
    EXPECT_EQ(model->pairedTVs().size(), 1u);
    EXPECT_NE(model->server().port(), 0);
    loop.advance(1.0);
    EXPECT_TRUE(model->watchingTVs().empty());
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST_F(AppleTVLaunch, LaunchNoteGivesWayToThePictureProblem) {
    const std::string note = "No keyring answered, so Quillon keeps its secrets in a file only you can read.";
    const auto withNote = [&](QuillonModel::Dependencies& deps) { deps.launchNote = note; };
    // With an empty catalogue the missing-source problem takes the place of the note; once one
    // screen source is listed, the note is the problem shown.
    launch(nullptr, withNote);
    EXPECT_EQ(model->problem(), "No picture source found. Plug in a capture card.");
    model.reset();

    catalogue = {{"share:display:1", "Screen 1"}};
    launch(nullptr, withNote);
    EXPECT_EQ(model->problem(), note);
}

}  // namespace
}  // namespace quillon
