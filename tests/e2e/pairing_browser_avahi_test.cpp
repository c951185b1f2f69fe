// The pairing browser against the test namespace's avahi-daemon: tv-sim's announcement appears
// with its TXT record, the list is built again after the daemon restarts, and tv-sim leaves when
// it ends. Runs alone: it stops the daemon every other DNS-SD test needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "base/manual_main_loop.h"
#include "pairing/pairing_browser.h"
#include "probe_process.h"

namespace quillon {
namespace {

// tv-sim's line on stderr: "pairing 127.0.0.1:PORT".
std::optional<uint16_t> pairingPort(const std::string& err) {
    static const std::regex line(R"(pairing 127\.0\.0\.1:(\d+)\n)");
    std::smatch match;
    if (!std::regex_search(err, match, line)) return std::nullopt;
    return uint16_t(std::stoi(match[1].str()));
}

class PairingBrowserAvahi : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QUILLON_TEST_AVAHI") || !std::getenv("QUILLON_TEST_AVAHI_CONTROL")) {
            GTEST_SKIP() << "needs avahi-daemon in the test network namespace";
        }
        browser.start();
    }

    // Steps the loop with short real pauses until `done`; false after twenty seconds.
    template <typename Done>
    bool until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            loop.advance(0.02);
        }
        return done();
    }

    std::optional<PairingDevice> listed(const std::string& name) const {
        for (const auto& device : browser.devices()) {
            if (device.name == name) return device;
        }
        return std::nullopt;
    }

    static void avahi(const char* what) {
        const std::string command =
            std::string("sh ") + std::getenv("QUILLON_TEST_AVAHI_CONTROL") + " " + what;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    ManualMainLoop loop;
    PairingBrowser browser{loop, std::shared_ptr<DnsSd>(makeAvahiDnsSd())};
};

TEST_F(PairingBrowserAvahi, ListsTvSimRebuildsAfterTheDaemonRestartsAndDropsItWhenItEnds) {
    TempDir dir;
    const std::string name = "Browsed Sim " + std::to_string(getpid());
    auto tv = std::make_unique<ProbeProcess>(
        QUILLON_TVSIM_PATH, std::vector<std::string>{"--name", name, "--id", "TV-B1", "--pair-seconds", "60"},
        dir.path());
    ASSERT_TRUE(until([&] { return listed(name) || tv->ended(); })) << tv->errSoFar();
    const auto device = listed(name);
    ASSERT_TRUE(device) << tv->errSoFar();
    EXPECT_EQ(device->kind, "tv-sim");
    EXPECT_EQ(device->id, "TV-B1");
    EXPECT_EQ(device->endpoint.host, "127.0.0.1");
    EXPECT_EQ(device->endpoint.port, pairingPort(tv->errSoFar()));

    avahi("stop");
    ASSERT_TRUE(until([&] { return !listed(name); })) << "nothing is seen without the daemon";
    avahi("start");
    ASSERT_TRUE(until([&] { return listed(name).has_value(); }))
        << "a new browse finds the announcement again";
    EXPECT_EQ(*listed(name), *device);

    tv.reset();
    EXPECT_TRUE(until([&] { return !listed(name); })) << "gone when tv-sim ends";
}

}  // namespace
}  // namespace quillon
