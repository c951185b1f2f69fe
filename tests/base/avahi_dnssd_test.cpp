/*
 * Exercises the Avahi-backed DnsSd against a live daemon: announcing, browsing, resolving,
 * changing TXT data, name conflicts, withdrawal, and teardown from callbacks or from other
 * threads. Callbacks run on another thread and record names and error texts into Reports under its
 * lock. The test thread blocks in waitUntil or in resolve until the expected entry appears or a
 * timeout passes. Fixture tests skip unless QUILLON_TEST_AVAHI is "1", and the missing-daemon test
 * forks children that each get their own bus address.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/dnssd.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

constexpr const char* kType = "_quillon-av._tcp";

// Builds the TXT wire form, each entry preceded by one length byte. For example, {"ch=2"} gives
// 4,'c','h','=','2'. An empty list gives an empty record.
std::vector<uint8_t> txtRecord(std::initializer_list<std::string> entries) {
    std::vector<uint8_t> txt;
    for (const auto& e : entries) {
        txt.push_back(uint8_t(e.size()));
        txt.insert(txt.end(), e.begin(), e.end());
    }
    return txt;
}

// What the poll thread reported, for the test thread to wait on.
class Reports {
public:
    // Pushes under the lock, then wakes every waiter, so a waitUntil predicate rechecks after each
    // report.
    void add(std::vector<std::string>& list, const std::string& item) {
        std::lock_guard guard(lock_);
        list.push_back(item);
        changed_.notify_all();
    }
    // Waits, at most `limit`, until `done` holds; returns whether it does.
    template <typename Done>
    bool waitUntil(Done done, std::chrono::seconds limit = 15s) {
        std::unique_lock guard(lock_);
        // The predicate runs with lock_ held, which is why predicates may call has on the shared
        // lists directly. It returns false if the limit passes while the predicate is still false.
        return changed_.wait_for(guard, limit, done);
    }
    // Takes no lock: call it from inside a waitUntil predicate or on a list returned by copy.
    bool has(const std::vector<std::string>& list, const std::string& item) const {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    // Returns a snapshot taken under the lock, for reading outside a predicate.
    std::vector<std::string> copy(const std::vector<std::string>& list) {
        std::lock_guard guard(lock_);
        return list;
    }

    // Appended to only through add; found and lost hold service names, errors holds error texts,
    // registered holds names of announcements reported as registered.
    std::vector<std::string> found, lost, errors, registered;

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

// Runs against the avahi-daemon that the test run starts in its network namespace.
class AvahiDnsSdTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* enabled = std::getenv("QUILLON_TEST_AVAHI");
        if (!enabled || std::string(enabled) != "1") {
            GTEST_SKIP() << "DNS-SD needs avahi-daemon in the test network namespace; set "
                            "QUILLON_TEST_AVAHI=1 "
                            "(scripts/test-services.sh does when it started one)";
        }
        dnssd = makeAvahiDnsSd();
    }

    std::string uniqueName(const std::string& what) const {
        // The process id keeps names from colliding with services left by other test processes on
        // the same daemon.
        return "Quillon " + what + " " + std::to_string(getpid());
    }

    std::unique_ptr<DnsSdAnnouncement> announce(const std::string& name, uint16_t port,
                                                std::vector<uint8_t> txt) {
        // An empty text says the announcement is registered.
        return dnssd->announce({name, kType, "local"}, port, std::move(txt), [this, name](const std::string& e) {
            // A registration lands in registered under the service name; any other report lands in
            // errors as its text.
            reports.add(e.empty() ? reports.registered : reports.errors, e.empty() ? name : e);
        });
    }

    std::unique_ptr<DnsSdBrowse> browse() {
        return dnssd->browse(
            kType, [this](const DnsSdService& s) { reports.add(reports.found, s.name); },
            [this](const DnsSdService& s) { reports.add(reports.lost, s.name); },
            [this](const std::string& e) { reports.add(reports.errors, e); });
    }

    bool waitFound(const std::string& name) {
        return reports.waitUntil([&] { return reports.has(reports.found, name); });
    }

    // One resolve, waited for; nothing when it failed.
    std::optional<DnsSdResolved> resolve(const std::string& name) {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        std::optional<DnsSdResolved> result;
        // A null answer means failure and leaves result empty; otherwise the answer is copied
        // before the callback returns.
        dnssd->resolve({name, kType, "local"}, [&](const DnsSdResolved* r) {
            std::lock_guard guard(lock);
            if (r) result = *r;
            done = true;
            cv.notify_all();
        });
        std::unique_lock guard(lock);
        const bool finished = cv.wait_for(guard, 30s, [&] { return done; });
        EXPECT_TRUE(finished) << "resolve never answered";
        if (!finished) std::abort();  // the callback still refers to this frame
        return result;
    }

    Reports reports;
    std::unique_ptr<DnsSd> dnssd;
};

TEST_F(AvahiDnsSdTest, AnnouncedServiceIsFoundAndResolvesToPortAndTxt) {
    const std::string name = uniqueName("Edit Bay");
    const auto txt = txtRecord({"ch=2", "rate=48000"});
    auto announcement = announce(name, 45678, txt);
    auto browsing = browse();
    ASSERT_TRUE(waitFound(name));

    const auto resolved = resolve(name);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->service.name, name);
    EXPECT_EQ(resolved->service.type, kType);
    EXPECT_EQ(resolved->service.domain, "local");
    EXPECT_EQ(resolved->port, 45678);
    EXPECT_EQ(resolved->txt, txt);
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, resolved->host.c_str(), &address), 1) << resolved->host;
    EXPECT_TRUE(reports.waitUntil([&] { return reports.has(reports.registered, name); }))
        << "the announcement says when it is registered";
    EXPECT_EQ(reports.copy(reports.errors), std::vector<std::string>{});
}

TEST_F(AvahiDnsSdTest, SetTxtChangesWhatAFreshResolveSees) {
    const std::string name = uniqueName("Txt");
    auto announcement = announce(name, 45679, txtRecord({"rate=0", "ch=0"}));
    auto browsing = browse();
    ASSERT_TRUE(waitFound(name));
    ASSERT_EQ(resolve(name)->txt, txtRecord({"rate=0", "ch=0"}));

    const auto changed = txtRecord({"rate=48000", "ch=2"});
    announcement->setTxt(changed);
    std::vector<uint8_t> seen;
    // Up to 50 tries, 200 ms apart, because a resolve soon after setTxt may still return the old
    // record.
    for (int attempt = 0; attempt < 50 && seen != changed; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(200ms);
        const auto r = resolve(name);
        ASSERT_TRUE(r);
        seen = r->txt;
    }
    EXPECT_EQ(seen, changed);
    // Updated in place: the service was never withdrawn, nor renamed.
    EXPECT_FALSE(reports.has(reports.copy(reports.lost), name));
    const auto found = reports.copy(reports.found);
    // Found exactly once, and never under the alternative name a conflict would give.
    EXPECT_EQ(std::count(found.begin(), found.end(), name), 1);
    EXPECT_FALSE(reports.has(found, name + " #2"));
    EXPECT_EQ(reports.copy(reports.errors), std::vector<std::string>{});
}

TEST_F(AvahiDnsSdTest, SecondServiceOfTheSameNameTakesAnAlternativeName) {
    const std::string name = uniqueName("Twin");
    auto first = announce(name, 45680, txtRecord({"n=1"}));
    auto browsing = browse();
    ASSERT_TRUE(waitFound(name));
    auto second = announce(name, 45681, txtRecord({"n=2"}));
    // The second announcement of a taken name shows up as the name plus " #2", and each name
    // resolves to its own port.
    ASSERT_TRUE(waitFound(name + " #2"));
    EXPECT_EQ(resolve(name + " #2")->port, 45681);
    EXPECT_EQ(resolve(name)->port, 45680);
}

TEST_F(AvahiDnsSdTest, WithdrawnServiceIsLost) {
    const std::string name = uniqueName("Gone");
    auto announcement = announce(name, 45682, {});
    auto browsing = browse();
    ASSERT_TRUE(waitFound(name));
    // Destroying the announcement withdraws it, which browsers see as lost.
    announcement.reset();
    EXPECT_TRUE(reports.waitUntil([&] { return reports.has(reports.lost, name); }));
}

TEST_F(AvahiDnsSdTest, ResolvingAnUnknownServiceFails) {
    EXPECT_FALSE(resolve(uniqueName("Nobody")));
}

TEST_F(AvahiDnsSdTest, BrowseOutlivesItsDnsSdAndPendingResolvesEndWithIt) {
    auto browsing = browse();
    // The counter is shared rather than captured by reference, so a late call could not touch this
    // frame; zero calls shows the pending resolve was dropped with its DnsSd.
    auto calls = std::make_shared<std::atomic<int>>(0);
    dnssd->resolve({uniqueName("Never"), kType, "local"},
                   [calls](const DnsSdResolved*) { ++*calls; });
    dnssd.reset();
    EXPECT_EQ(*calls, 0);

    // The browse still works on its own.
    auto other = makeAvahiDnsSd();
    const std::string name = uniqueName("Later");
    // A separate DnsSd announces, so finding the service shows the old browse still runs after its
    // DnsSd was reset.
    auto announcement = other->announce({name, kType, "local"}, 45683, {}, nullptr);
    EXPECT_TRUE(waitFound(name));
    browsing.reset();
    EXPECT_EQ(*calls, 0);
}

TEST_F(AvahiDnsSdTest, DnsSdMayBeDroppedInsideAResolveCallback) {
    const std::string name = uniqueName("One Shot");
    // The announcement and browse belong to a separate DnsSd, so they outlive the fixture's dnssd
    // that the callback resets.
    auto publisher = makeAvahiDnsSd();
    auto announcement =
        publisher->announce({name, kType, "local"}, 45684, txtRecord({"a=1"}), nullptr);
    auto browsing = publisher->browse(
        kType, [this](const DnsSdService& s) { reports.add(reports.found, s.name); }, nullptr,
        nullptr);
    ASSERT_TRUE(waitFound(name));

    // A one-shot lookup that ends its DnsSd from the answer; the poll thread cannot join itself.
    std::mutex lock;
    std::condition_variable cv;
    std::optional<uint16_t> port;
    bool done = false;
    dnssd->resolve({name, kType, "local"}, [&](const DnsSdResolved* r) {
        // Reset comes before locking, while the test thread waits on cv with this frame's locals
        // still alive.
        dnssd.reset();
        std::lock_guard guard(lock);
        if (r) port = r->port;
        done = true;
        cv.notify_all();
    });
    std::unique_lock guard(lock);
    ASSERT_TRUE(cv.wait_for(guard, 30s, [&] { return done; }));
    EXPECT_EQ(port, 45684);
}

TEST_F(AvahiDnsSdTest, DroppingABrowseFromAnotherThreadDuringCallbacksIsSafe) {
    // Browses come and go while services appear; ASan and TSan watch for use after free.
    std::vector<std::unique_ptr<DnsSdAnnouncement>> announcements;
    for (int i = 0; i < 5; ++i)
        announcements.push_back(announce(uniqueName("Churn " + std::to_string(i)), 45690 + i, {}));
    // Each browse is destroyed at the end of its round, after 0 to 4 ms, while the five services
    // are still being reported.
    for (int round = 0; round < 20; ++round) {
        auto b = browse();
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    }
    auto last = browse();
    // "Churn 4" is the last one announced, so the final browse must still deliver reports after
    // the churn.
    EXPECT_TRUE(waitFound(uniqueName("Churn 4")));
}

// A daemon that is not on the bus is an ordinary failure, reported with Avahi's text: with no
// system bus at all, and with a bus on which no avahi-daemon is registered (the session bus of
// the test run stands in for such a system bus). Each runs in a child process: the D-Bus library
// reads the bus address once per process.
TEST(AvahiDnsSdMissingDaemonTest, AnnounceAndBrowseReportDaemonNotRunning) {
    // The threadsafe style re-runs the test binary for each child instead of forking the running
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::string> buses = {"unix:path=/nonexistent/quillon-system-bus"};
    // The session bus, when set, is a real bus with no avahi-daemon registered on it.
    if (const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS")) buses.push_back(session);
    for (const auto& bus : buses) {
        SCOPED_TRACE(bus);
        EXPECT_EXIT(
            {
                setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
                Reports reports;
                auto dnssd = makeAvahiDnsSd();
                auto a = dnssd->announce(
                    {"Quillon Nowhere", kType, "local"}, 1, {},
                    [&](const std::string& e) { reports.add(reports.errors, "announce: " + e); });
                auto b = dnssd->browse(kType, nullptr, nullptr, [&](const std::string& e) {
                    reports.add(reports.errors, "browse: " + e);
                });
                bool resolved = true;
                dnssd->resolve({"Quillon Nowhere", kType, "local"}, [&](const DnsSdResolved* r) {
                    // Starts true, so the check passes only if the callback ran with a null
                    // answer.
                    resolved = r != nullptr;
                    reports.add(reports.errors, "resolve");
                });
                reports.waitUntil([&] { return reports.errors.size() >= 3; });
                for (const auto& e : reports.copy(reports.errors))
                    std::fprintf(stderr, "%s\n", e.c_str());
                const auto errors = reports.copy(reports.errors);
                const bool ok = reports.has(errors, "announce: Daemon not running") &&
                                reports.has(errors, "browse: Daemon not running") &&
                                reports.has(errors, "resolve") && !resolved;
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace quillon
