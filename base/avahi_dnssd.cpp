/*
 * Implements DnsSd on one shared AvahiSession: announcements and browses are separate objects
 * holding the session, while resolves run here. resolve starts an Avahi service resolver and
 * registers it with the session; resolveCallback turns its answer into a DnsSdResolved or a null
 * result through finishResolve, which frees the resolver and calls the caller's done. An alive_
 * token and cancelResolves keep done from running once the AvahiDnsSd is destroyed.
 */
#include <avahi-common/address.h>

#include "avahi_announcement.h"
#include "avahi_browse.h"
#include "avahi_session.h"
#include "dnssd.h"

namespace quillon {

namespace {

void resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                     AvahiResolverEvent event, const char* name, const char* type,
                     const char* domain, const char* hostName, const AvahiAddress* address,
                     uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags flags,
                     void* self) {
    auto* session = static_cast<AvahiSession*>(self);
    DispatchScope scope(session);
    // Any outcome other than a found address, such as a resolver failure, ends the resolve with a
    // null result; finishResolve does nothing for a resolver the session no longer tracks.
    if (event != AVAHI_RESOLVER_FOUND || !address) {
        session->finishResolve(resolver, nullptr);
        return;
    }
    // The address is printed as text into a zeroed buffer sized for the longest address string
    // Avahi produces.
    char host[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(host, sizeof host, address);
    DnsSdResolved resolved{{name, type, domain}, host, port, stringListToTxt(txt)};
    session->finishResolve(resolver, &resolved);
}

class AvahiDnsSd final : public DnsSd {
public:
    // Announcements and browses keep the session; resolves in flight end with this object,
    // without calling back.
    ~AvahiDnsSd() override {
        PollLock lock(*session_);
        // Freeing the tracked resolvers stops their callbacks; dropping the only strong owner of
        // alive_ makes every posted failure see an expired weak pointer and skip done.
        session_->cancelResolves();
        alive_.reset();
    }

    std::unique_ptr<DnsSdAnnouncement> announce(
        const DnsSdService& service, uint16_t port, std::vector<uint8_t> txt,
        std::function<void(const std::string&)> onError) override {
        return std::make_unique<AvahiAnnouncement>(session_, service, port, std::move(txt),
                                                   std::move(onError));
    }

    std::unique_ptr<DnsSdBrowse> browse(const std::string& type,
                                        std::function<void(const DnsSdService&)> onFound,
                                        std::function<void(const DnsSdService&)> onLost,
                                        std::function<void(const std::string&)> onError) override {
        return std::make_unique<AvahiBrowse>(session_, type, std::move(onFound), std::move(onLost),
                                             std::move(onError));
    }

    void resolve(const DnsSdService& service,
                 std::function<void(const DnsSdResolved*)> done) override {
        PollLock lock(*session_);
        AvahiServiceResolver* resolver = nullptr;
        if (AvahiClient* client = session_->runningClient()) {
            // An empty domain is passed as null so Avahi uses its default domain.
            const char* domain = service.domain.empty() ? nullptr : service.domain.c_str();
            // Both protocol arguments are IPv4, so only IPv4 addresses come back, matching the
            // IPv4-only browse.
            resolver = avahi_service_resolver_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                  service.name.c_str(), service.type.c_str(),
                                                  domain, AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                                  &resolveCallback, session_.get());
        }
        if (!resolver) {
            // `done` runs on the poll thread in every case, never inside this call, and not at
            // all once this object is gone (both sides hold the poll lock).
            session_->post([alive = std::weak_ptr<bool>(alive_), done = std::move(done)] {
                if (alive.lock()) done(nullptr);
            });
            return;
        }
        // The session owns the resolver from here, so a lost client or the destructor can free it.
        session_->addResolve(resolver, std::move(done));
    }

private:
    std::shared_ptr<AvahiSession> session_ = AvahiSession::start();
    // Only this object holds a strong reference; posted failure callbacks hold weak ones.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

// AvahiSession::start throws std::runtime_error when the poll cannot be created, so this call can
// throw.
std::unique_ptr<DnsSd> makeAvahiDnsSd() { return std::make_unique<AvahiDnsSd>(); }

}  // namespace quillon
