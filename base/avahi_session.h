#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dnssd.h"

namespace quillon {

struct StringListFree {
    void operator()(AvahiStringList* l) const { avahi_string_list_free(l); }
};
using StringListPtr = std::unique_ptr<AvahiStringList, StringListFree>;

// The standard TXT layout (length byte, that many bytes, repeated) to Avahi's list and back.
StringListPtr txtToStringList(std::span<const uint8_t> txt);
std::vector<uint8_t> stringListToTxt(const AvahiStringList* list);

// Something that holds Avahi objects of the client: told when the client can serve (it then
// creates its objects) and when the client lost the daemon (its objects are already gone).
class AvahiClientWatcher {
public:
    virtual ~AvahiClientWatcher() = default;
    virtual void clientRunning(AvahiClient* client) = 0;
    virtual void clientDown(const std::string& error) = 0;
    // The host name changed or collided; announcements withdraw until the client runs again.
    virtual void clientRenaming() {}
};

// One Avahi client on its own threaded poll. The client is created with AVAHI_CLIENT_NO_FAIL, so
// a daemon that starts later, or restarts, is picked up; until then watchers hear the error.
// Every member except start() and the lock must be used with the poll locked (PollLock) or on
// the poll thread. Announcements and browses share ownership, so they may outlive the DnsSd.
class AvahiSession {
public:
    static std::shared_ptr<AvahiSession> start();
    struct Key {
        explicit Key() = default;
    };
    explicit AvahiSession(Key) {}
    ~AvahiSession();

    AvahiSession(const AvahiSession&) = delete;
    AvahiSession& operator=(const AvahiSession&) = delete;

    // The client when it is running, else nullptr; `error()` then tells why.
    AvahiClient* runningClient() const;
    std::string error() const;

    // Registers a watcher and tells it the client's current state (on the poll thread, soon).
    uint64_t watch(AvahiClientWatcher* watcher);
    void unwatch(uint64_t id);
    // The watcher registered under `id`, or nullptr once it is gone.
    AvahiClientWatcher* watcher(uint64_t id) const;

    // Runs `work` on the poll thread soon; dropped when the session ends first.
    void post(std::function<void()> work);

    // Resolves in flight belong to the session so that a lost client or the end of the DnsSd
    // can free them. `cancel` frees without calling back.
    using ResolveDone = std::function<void(const DnsSdResolved*)>;
    void addResolve(AvahiServiceResolver* resolver, ResolveDone done);
    void finishResolve(AvahiServiceResolver* resolver, const DnsSdResolved* result);
    void cancelResolves();

    AvahiThreadedPoll* poll() const { return poll_.get(); }
    bool onPollThread() const;

private:
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* self);
    static void postedCallback(AvahiTimeout* timeout, void* self);
    static void destroy(AvahiSession* session);
    void clientStateChanged(AvahiClient* client, AvahiClientState state);
    void tell(AvahiClientWatcher* watcher);
    void dropResolves(bool notify);

    struct PollFree {
        void operator()(AvahiThreadedPoll* p) const { avahi_threaded_poll_free(p); }
    };
    std::unique_ptr<AvahiThreadedPoll, PollFree> poll_;
    // The fields below are guarded by the poll lock.
    AvahiClient* client_ = nullptr;  // freed by the destructor, after the poll stopped
    int clientError_ = 0;
    uint64_t nextWatcherId_ = 1;
    std::map<uint64_t, AvahiClientWatcher*> watchers_;
    std::map<AvahiServiceResolver*, ResolveDone> resolves_;
    std::vector<std::function<void()>> posted_;
    AvahiTimeout* postTimer_ = nullptr;
};

// Holds the poll lock unless the caller already runs on the poll thread, where avahi holds it.
class PollLock {
public:
    explicit PollLock(const AvahiSession& session);
    ~PollLock();
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* locked_ = nullptr;
};

// Marks the current thread as dispatching for `session` while an avahi callback of ours runs.
class DispatchScope {
public:
    explicit DispatchScope(const AvahiSession* session);
    ~DispatchScope();

private:
    const AvahiSession* previous_;
};

}  // namespace quillon
