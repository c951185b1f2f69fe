// The browser over DNS-SD in memory (what it makes of results, when it publishes, its restart),
// and over the test namespace's avahi-daemon with a real announcement.
#include "pairing/pairing_browser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/manual_main_loop.h"
#include "fake_dnssd.h"
#include "receiver/quillon_wire.h"

namespace quillon {
namespace {

class PairingBrowserTest : public ::testing::Test {
protected:
    PairingBrowserTest() {
        // Counts each change the browser publishes; the tests compare this count to tell whether
        // anything was posted.
        browser.setOnChange([this] { ++changes; });
    }

    // Runs the loop until `done` holds; false after ten seconds.
    template <typename Done>
    bool until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Each pass runs what has been posted to the loop before checking, then sleeps 2 ms.
        while (std::chrono::steady_clock::now() < deadline) {
            loop.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& device : browser.devices()) out.push_back(device.name);
        return out;
    }

    ManualMainLoop loop;
    std::shared_ptr<FakeDnsSd> dnssd = std::make_shared<FakeDnsSd>();
    // Declared after loop and dnssd, because it is constructed from them.
    PairingBrowser browser{loop, dnssd};
    int changes = 0;
};

TEST_F(PairingBrowserTest, ListsResolvedServicesWithTheirTxtSortedByNameIgnoringCase) {
    browser.start();
    browser.start();
    EXPECT_EQ(dnssd->browses(), 1) << "a second start does nothing";
    dnssd->appear("living room", "127.0.0.1", 4001,
                  QuillonWire::txt({{"kind", "appletv"}, {"id", "TV-1"}}));
    dnssd->appear("Bedroom", "127.0.0.2", 4002, QuillonWire::txt({{"id", "TV-2"}}));
    dnssd->appear("attic", "127.0.0.3", 4003, {});
    ASSERT_TRUE(until([&] { return browser.devices().size() == 3; }));
    // The names are compared ignoring case: attic < Bedroom < living room, whereas plain byte
    // order would put Bedroom first.
    EXPECT_EQ(names(), (std::vector<std::string>{"attic", "Bedroom", "living room"}));
    EXPECT_EQ(browser.devices()[2],
              (PairingDevice{"living room", "appletv", {"127.0.0.1", 4001}, "TV-1"}));
    EXPECT_EQ(browser.devices()[1].kind, "") << "no \"kind\" in the TXT record";
    EXPECT_EQ(browser.devices()[0].id, "");

    dnssd->leave("Bedroom");
    ASSERT_TRUE(until([&] { return browser.devices().size() == 2; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"attic", "living room"}));
}

TEST_F(PairingBrowserTest, AResultThatChangesNothingDoesNotWakeTheMainLoop) {
    browser.start();
    dnssd->appear("Den", "127.0.0.1", 4001, QuillonWire::txt({{"id", "TV-1"}}));
    ASSERT_TRUE(until([&] { return changes == 1; }));
    // Found again with the same record (as on a second interface): nothing is posted.
    dnssd->appear("Den", "127.0.0.1", 4001, QuillonWire::txt({{"id", "TV-1"}}));
    // The sleep gives a posted change time to reach the loop before runPending, so a count still
    // at 1 means nothing was posted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    loop.runPending();
    EXPECT_EQ(changes, 1);
    dnssd->appear("Den", "127.0.0.1", 4001, QuillonWire::txt({{"id", "TV-9"}}));
    ASSERT_TRUE(until([&] { return changes == 2; }));
    EXPECT_EQ(browser.devices()[0].id, "TV-9");
}

TEST_F(PairingBrowserTest, AFailedBrowseStartsAgainTwoSecondsLater) {
    browser.start();
    dnssd->appear("Den", "127.0.0.1", 4001, {});
    ASSERT_TRUE(until([&] { return browser.devices().size() == 1; }));
    dnssd->fail();
    // fail reports Den lost and then the error, which empties the list and schedules the restart.
    ASSERT_TRUE(until([&] { return browser.devices().empty(); }));
    loop.advance(1.9);
    EXPECT_EQ(dnssd->browses(), 1);
    // At 2.0 seconds in total the browse starts again, and the fake replays Den to it because fail
    // kept the service.
    loop.advance(0.1);
    EXPECT_EQ(dnssd->browses(), 2);
    ASSERT_TRUE(until([&] { return browser.devices().size() == 1; })) << "the new browse finds it";
}

TEST_F(PairingBrowserTest, NoCallbackAfterTheBrowserIsGone) {
    auto other = std::make_unique<PairingBrowser>(loop, dnssd);
    int seen = 0;
    other->setOnChange([&] { ++seen; });
    other->start();
    dnssd->appear("Den", "127.0.0.1", 4001, {});
    dnssd->fail();
    // Destroyed with a restart still pending from the failure; neither the timer firing within the
    // 5 seconds nor the new service may reach seen.
    other.reset();
    loop.advance(5);
    dnssd->appear("Hall", "127.0.0.1", 4002, {});
    loop.runPending();
    EXPECT_EQ(seen, 0);
}

TEST(PairingTxt, ValuesOfTheStandardLayout) {
    const auto txt = QuillonWire::txt({{"id", "TV-1"}, {"kind", ""}});
    EXPECT_EQ(txtValue(txt, "id"), "TV-1");
    // A key with an empty value is present and gives an empty string, unlike a key that is absent.
    EXPECT_EQ(txtValue(txt, "kind"), "");
    EXPECT_EQ(txtValue(txt, "name"), std::nullopt);
    // The length byte announces 10 bytes but only 3 follow, so the record is cut off and no value
    // is read.
    const std::vector<uint8_t> cut = {10, 'i', 'd', '='};
    EXPECT_EQ(txtValue(cut, "id"), std::nullopt);
}

}  // namespace
}  // namespace quillon
