// The probe finding a real server by its DNS-SD name. Needs avahi-daemon, which the test run
// starts inside its own network namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "probe_process.h"
#include "receiver/quillon_server.h"

namespace quillon {
namespace {

// Only the exact value "1" counts; if the variable is unset or holds anything else, the tests are
// skipped.
bool avahiAvailable() {
    const char* flag = std::getenv("QUILLON_TEST_AVAHI");
    return flag && std::string(flag) == "1";
}

TEST(ProbeDnsSd, FindsTheSenderByInstanceName) {
    if (!avahiAvailable()) GTEST_SKIP() << "set QUILLON_TEST_AVAHI=1 inside the test namespace";
    // The process id keeps the announced name apart from other runs on the same daemon.
    const std::string name = "Quillon probe test " + std::to_string(::getpid());
    auto server = std::make_shared<QuillonServer>(makeAvahiDnsSd(), name, QuillonServer::Reach::loopback);
    server->setPictureSource("Capture Card", false);
    server->start();
    // A zero port is taken as a failed start, and problem() gives the reason.
    ASSERT_NE(server->port(), 0) << server->problem();

    TempDir dir;
    // The probe looks up the name for up to 10 s, asks for no stream and sends two pings 20 ms
    // apart.
    ProbeProcess probe({"--name", name, "--find-seconds", "10", "--want", "none", "--pings", "2",
                        "--ping-interval", "20", "--seconds", "1"},
                       dir.path());
    const auto result = probe.wait();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The probe reports the lookup on stderr, and the address it found must end with the server's
    // own port.
    EXPECT_NE(result.err.find("found \"" + name + "\" at "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(":" + std::to_string(server->port()) + "\n"), std::string::npos)
        << result.err;
    const auto summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["sourceName"], "Capture Card");
    EXPECT_EQ(summary["screenTiming"], false);
    EXPECT_EQ(summary["pongs"], 2);
    // The exchange must leave the server with no problem recorded.
    EXPECT_TRUE(server->problem().empty()) << server->problem();
}

TEST(ProbeDnsSd, NameThatNobodyAnnouncesFailsWithinTheTimeLimit) {
    if (!avahiAvailable()) GTEST_SKIP() << "set QUILLON_TEST_AVAHI=1 inside the test namespace";
    TempDir dir;
    // After a 1 s search for a name nobody announces, the probe must exit with 1 and print exactly
    // this one line.
    ProbeProcess probe({"--name", "Nobody Here", "--find-seconds", "1"}, dir.path());
    const auto result = probe.wait();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "quillon-probe: Couldn't find \"Nobody Here\" on the network (looked for 1 s).\n");
}

}  // namespace
}  // namespace quillon
