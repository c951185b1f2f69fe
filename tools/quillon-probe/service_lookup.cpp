/*
 * Finds a DNS-SD instance by name and resolves it, bridging the backend's asynchronous callbacks
 * to a blocking wait. The caller holds the shared Lookup through a shared_ptr and the callbacks
 * hold weak_ptrs. The callbacks signal through its condition variable once an address or an error
 * is set.
 */
#include "service_lookup.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "receiver/quillon_server.h"

namespace quillon {

namespace {

// Shared with the backend's callbacks, which may still run after the caller has given up.
struct Lookup {
    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    bool resolving = false;
    std::optional<ServiceAddress> address;
    std::string error;
};

}  // namespace

std::variant<ServiceAddress, std::string> findService(DnsSd& dnssd, const std::string& name,
                                                      double timeoutSeconds) {
    auto lookup = std::make_shared<Lookup>();
    // The callbacks hold only this weak pointer, so once findService returns they find nothing to
    // lock and do nothing.
    std::weak_ptr<Lookup> weak = lookup;
    auto browse = dnssd.browse(
        QuillonServer::kServiceType,
        [weak, name, &dnssd](const DnsSdService& service) {
            auto lookup = weak.lock();
            if (!lookup || service.name != name) return;
            {
                std::lock_guard guard(lookup->lock);
                // Several sightings of the same name start only one resolve.
                if (lookup->resolving) return;
                lookup->resolving = true;
            }
            dnssd.resolve(service, [weak](const DnsSdResolved* resolved) {
                auto lookup = weak.lock();
                if (!lookup) return;
                std::lock_guard guard(lookup->lock);
                // A null result means the resolve failed.
                if (resolved)
                    lookup->address = ServiceAddress{resolved->host, resolved->port};
                else
                    lookup->error = "the service was found but could not be resolved";
                lookup->changed.notify_all();
            });
        },
        [](const DnsSdService&) {},
        [weak](const std::string& error) {
            auto lookup = weak.lock();
            if (!lookup) return;
            std::lock_guard guard(lookup->lock);
            lookup->error = error;
            lookup->changed.notify_all();
        });

    std::unique_lock guard(lookup->lock);
    // The predicate absorbs spurious wake-ups. done is false only when the time ran out with
    // neither an address nor an error.
    const bool done =
        lookup->changed.wait_for(guard, std::chrono::duration<double>(timeoutSeconds),
                                 [&] { return lookup->address || !lookup->error.empty(); });
    // An address wins even if an error was also recorded.
    if (lookup->address) return *lookup->address;
    if (!done) {
        char waited[32];
        // %g prints 5 as "5" and 2.5 as "2.5".
        std::snprintf(waited, sizeof waited, "%g", timeoutSeconds);
        return "Couldn't find \"" + name + "\" on the network (looked for " + waited + " s).";
    }
    return "Couldn't look for \"" + name + "\" on the network (" + lookup->error + ").";
}

}  // namespace quillon
