#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillon {

// The error text of a DNS-SD backend whose daemon does not run.
inline constexpr const char* kDnsSdNoDaemon = "Daemon not running";

// One announced service. Destroying it withdraws the announcement; no callback runs after that.
// It may be destroyed on any thread, also after its DnsSd, but not inside its own onError.
class DnsSdAnnouncement {
public:
    virtual ~DnsSdAnnouncement() = default;
    // Replaces the TXT record in place; the service stays registered under the same name.
    virtual void setTxt(std::vector<uint8_t> txt) = 0;
};

struct DnsSdService {
    std::string name;    // instance name
    std::string type;    // "_quillon-av._tcp"
    std::string domain;  // "local"; empty announces in the default domain
};

struct DnsSdResolved {
    DnsSdService service;
    std::string host;     // numeric address
    uint16_t port = 0;
    std::vector<uint8_t> txt;  // the standard TXT layout
};

// A running browse. Destroying it stops browsing; no callback runs after that. It may be
// destroyed on any thread, also after its DnsSd, but not inside its own callbacks.
class DnsSdBrowse {
public:
    virtual ~DnsSdBrowse() = default;
};

// DNS-SD as this program uses it. Callbacks run on the backend's own thread, never inside the
// call that registered them, and must not wait for a thread that is destroying one of these
// objects. `onError` gets the backend's error text (`kDnsSdNoDaemon` when no daemon runs), and
// an announcement's `onError` gets an empty text once it is registered again. A missing daemon
// is an ordinary failure: announcements and browses report it, and register again by
// themselves when the daemon appears.
class DnsSd {
public:
    virtual ~DnsSd() = default;

    virtual std::unique_ptr<DnsSdAnnouncement> announce(
        const DnsSdService& service, uint16_t port, std::vector<uint8_t> txt,
        std::function<void(const std::string& error)> onError) = 0;

    // Browses `type` in "local" over IPv4. A service seen on several interfaces is found once.
    virtual std::unique_ptr<DnsSdBrowse> browse(
        const std::string& type, std::function<void(const DnsSdService&)> onFound,
        std::function<void(const DnsSdService&)> onLost,
        std::function<void(const std::string& error)> onError) = 0;

    // Resolves one instance to an IPv4 address, port and TXT record; `done` runs once, with
    // nullptr on failure, unless the DnsSd is destroyed first: then it never runs.
    virtual void resolve(const DnsSdService& service,
                         std::function<void(const DnsSdResolved* resolved)> done) = 0;
};

// The real backend: the Avahi client with a threaded poll.
std::unique_ptr<DnsSd> makeAvahiDnsSd();

}  // namespace quillon
