/*
 * Keeps services in a map keyed by instance name and tracks one browse at a time. browse replaces
 * the tracked callbacks and replays every stored service to onFound. appear and leave update the
 * map and notify that browse. fail reports each service lost and then the error, but keeps the
 * map. A browse ends when its Handle is destroyed, and every callback except resolve's runs on the
 * caller's thread with the mutex held.
 */
#pragma once

#include <map>
#include <mutex>

#include "base/dnssd.h"

namespace quillon {

// DNS-SD in memory for browsing: the test makes services appear and leave and breaks the
// browse. Resolves answer from the services announced now. Announcing is not needed here.
class FakeDnsSd : public DnsSd {
public:
    std::unique_ptr<DnsSdAnnouncement> announce(const DnsSdService&, uint16_t, std::vector<uint8_t>,
                                                std::function<void(const std::string&)>) override {
        // No announcement is made, and callers get a null handle.
        return nullptr;
    }

    std::unique_ptr<DnsSdBrowse> browse(const std::string&,
                                        std::function<void(const DnsSdService&)> onFound,
                                        std::function<void(const DnsSdService&)> onLost,
                                        std::function<void(const std::string&)> onError) override {
        std::lock_guard guard(lock_);
        ++browses_;
        // The pre-increment makes ids start at 1, so a live browse never matches the id 0 of an
        // empty Browse.
        auto handle = std::make_unique<Handle>(*this, ++nextBrowse_);
        // Only one browse is tracked: a second call drops the first browse's callbacks.
        current_ = {handle->id, std::move(onFound), std::move(onLost), std::move(onError)};
        // These callbacks run with lock_ held, so they must not call back into this object, or the
        // non-recursive mutex would deadlock.
        for (const auto& [name, resolved] : services_) current_.onFound(resolved.service);
        return handle;
    }

    void resolve(const DnsSdService& service,
                 std::function<void(const DnsSdResolved*)> done) override {
        std::unique_lock guard(lock_);
        const auto it = services_.find(service.name);
        const std::optional<DnsSdResolved> found =
            it == services_.end() ? std::nullopt : std::optional(it->second);
        // The entry is copied out and the lock released before done runs, so done may call into
        // the fake; an unknown name gives nullptr.
        guard.unlock();
        done(found ? &*found : nullptr);
    }

    void appear(const std::string& name, const std::string& host, uint16_t port,
                std::vector<uint8_t> txt) {
        std::lock_guard guard(lock_);
        DnsSdResolved resolved{{name, "_bz-looker._tcp", "local"}, host, port, std::move(txt)};
        // Appearing again under the same name replaces the record and calls onFound again, even
        // when nothing changed.
        services_[name] = resolved;
        if (current_.onFound) current_.onFound(resolved.service);
    }

    void leave(const std::string& name) {
        std::lock_guard guard(lock_);
        const auto it = services_.find(name);
        if (it == services_.end()) return;
        // The service is copied before the erase, because the erase invalidates it.
        const auto service = it->second.service;
        services_.erase(it);
        if (current_.onLost) current_.onLost(service);
    }

    // The daemon went away: everything is lost and the browse reports the error.
    void fail() {
        std::lock_guard guard(lock_);
        if (!current_.onError) return;
        // services_ is left intact, so the next browse replays the same services to its onFound.
        for (const auto& [name, resolved] : services_) current_.onLost(resolved.service);
        current_.onError("Daemon not running");
    }

    int browses() {
        std::lock_guard guard(lock_);
        return browses_;
    }

private:
    struct Browse {
        uint64_t id = 0;
        std::function<void(const DnsSdService&)> onFound;
        std::function<void(const DnsSdService&)> onLost;
        std::function<void(const std::string&)> onError;
    };
    struct Handle : DnsSdBrowse {
        Handle(FakeDnsSd& owner, uint64_t browseId) : dnssd(owner), id(browseId) {}
        ~Handle() override {
            std::lock_guard guard(dnssd.lock_);
            // The browse is cleared only if it is still the current one, so destroying an older
            // handle leaves a newer browse working. The handle holds a reference, so it must not
            // outlive the fake.
            if (dnssd.current_.id == id) dnssd.current_ = {};
        }
        FakeDnsSd& dnssd;
        uint64_t id;
    };

    std::mutex lock_;
    std::map<std::string, DnsSdResolved> services_;
    Browse current_;
    uint64_t nextBrowse_ = 0;
    // Counts browse calls, so a test can tell whether start or a restart opened a new browse.
    int browses_ = 0;
};

}  // namespace quillon
