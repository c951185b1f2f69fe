/*
 * Checks against a real Avahi daemon that a loopback QuillonServer announces its port and a TXT
 * record of channel count and rate over DNS-SD. It also checks that a later setSoundFormat changes
 * that record without moving the listening port. The test browses for the service under a
 * per-process name and resolves it. It then changes the format and resolves again until the new
 * record appears. resolveOnce turns the callback-based resolve into a result with a timeout.
 */
#include "receiver/quillon_server.h"

#include "receiver/quillon_wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace quillon {
namespace {

using namespace std::chrono_literals;

// The callback holds its own reference to the promise, so an answer that comes after the 10 s wait
// has given up still sets a live promise. A null answer and a timeout both come back as nullopt.
std::optional<DnsSdResolved> resolveOnce(DnsSd& dnssd, const DnsSdService& service) {
    auto result = std::make_shared<std::promise<std::optional<DnsSdResolved>>>();
    auto future = result->get_future();
    dnssd.resolve(service, [result](const DnsSdResolved* resolved) {
        result->set_value(resolved ? std::optional(*resolved) : std::nullopt);
    });
    if (future.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return future.get();
}

TEST(ServerDnsSd, AnnouncesTxtAndFollowsTheSoundFormatWithoutRestarting) {
    if (std::getenv("QUILLON_TEST_AVAHI") == nullptr) {
        GTEST_SKIP() << "needs avahi-daemon in the test network namespace (QUILLON_TEST_AVAHI=1)";
    }
    auto dnssd = std::shared_ptr<DnsSd>(makeAvahiDnsSd());
    // The pid in the name keeps runs in the same namespace from matching each other's
    // announcements.
    const std::string name = "Quillon server test " + std::to_string(::getpid());
    QuillonServer server(dnssd, name, QuillonServer::Reach::loopback);
    server.start();
    ASSERT_EQ(server.problem(), "");

    std::promise<DnsSdService> found;
    std::once_flag once;
    auto browse = dnssd->browse(
        QuillonServer::kServiceType,
        [&](const DnsSdService& s) {
            // call_once keeps a second report of the same service from calling set_value again,
            // which std::promise answers with an exception.
            if (s.name == name) std::call_once(once, [&] { found.set_value(s); });
        },
        [](const DnsSdService&) {}, [](const std::string&) {});
    auto foundFuture = found.get_future();
    ASSERT_EQ(foundFuture.wait_for(15s), std::future_status::ready) << "service not found by browsing";
    const DnsSdService service = foundFuture.get();

    auto resolved = resolveOnce(*dnssd, service);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->port, server.port());
    // Before any sound format is set, both ch and rate are announced as "0".
    EXPECT_EQ(resolved->txt, QuillonWire::txt({{"ch", "0"}, {"rate", "0"}}));

    const uint16_t port = server.port();
    server.setSoundFormat(48000, 2);
    const auto wanted = QuillonWire::txt({{"ch", "2"}, {"rate", "48000"}});
    bool changed = false;
    // Up to 50 resolves 200 ms apart give the updated record time to appear. The port must also
    // match, so the record has to come with the same listener.
    for (int i = 0; i < 50 && !changed; ++i) {
        auto again = resolveOnce(*dnssd, service);
        changed = again && again->txt == wanted && again->port == port;
        if (!changed) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(server.port(), port) << "the listener was not restarted";
}

}  // namespace
}  // namespace quillon
