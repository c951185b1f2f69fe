#include "avahi_session.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include <stdexcept>
#include <thread>

namespace quillon {

namespace {
thread_local const AvahiSession* tlsDispatching = nullptr;
}  // namespace

DispatchScope::DispatchScope(const AvahiSession* session) : previous_(tlsDispatching) {
    tlsDispatching = session;
}
DispatchScope::~DispatchScope() { tlsDispatching = previous_; }

PollLock::PollLock(const AvahiSession& session) {
    if (session.onPollThread()) return;
    locked_ = session.poll();
    avahi_threaded_poll_lock(locked_);
}

PollLock::~PollLock() {
    if (locked_) avahi_threaded_poll_unlock(locked_);
}

StringListPtr txtToStringList(std::span<const uint8_t> txt) {
    AvahiStringList* list = nullptr;
    // A length byte that runs past the end ends the record; what came before it stays.
    for (size_t at = 0; at < txt.size();) {
        const size_t length = txt[at];
        if (at + 1 + length > txt.size()) break;
        if (length > 0) list = avahi_string_list_add_arbitrary(list, txt.data() + at + 1, length);
        at += 1 + length;
    }
    // A list for publishing holds the record's strings last first: avahi writes it out reversed.
    return StringListPtr(list);
}

// A resolver's list arrives from the daemon in record order (checked against the bytes on the
// wire), unlike a list built for publishing.
std::vector<uint8_t> stringListToTxt(const AvahiStringList* list) {
    std::vector<uint8_t> txt;
    for (const AvahiStringList* item = list; item; item = item->next) {
        if (item->size == 0 || item->size > 255) continue;
        txt.push_back(uint8_t(item->size));
        txt.insert(txt.end(), item->text, item->text + item->size);
    }
    return txt;
}

std::shared_ptr<AvahiSession> AvahiSession::start() {
    std::shared_ptr<AvahiSession> session(std::make_unique<AvahiSession>(Key{}).release(),
                                          &AvahiSession::destroy);
    session->poll_.reset(avahi_threaded_poll_new());
    if (!session->poll_) throw std::runtime_error("the Avahi poll could not be created");
    const AvahiPoll* api = avahi_threaded_poll_get(session->poll_.get());
    session->postTimer_ =
        api->timeout_new(api, nullptr, &AvahiSession::postedCallback, session.get());

    int error = 0;
    // The state callback may run inside avahi_client_new; it records the client itself.
    AvahiClient* client = avahi_client_new(api, AVAHI_CLIENT_NO_FAIL, &AvahiSession::clientCallback,
                                           session.get(), &error);
    session->client_ = client;
    if (!client) session->clientError_ = error;
    avahi_threaded_poll_start(session->poll_.get());
    return session;
}

void AvahiSession::destroy(AvahiSession* session) {
    // Stopping the poll joins its thread, which the poll thread itself cannot do; the last owner
    // let go inside a callback, so the session ends on a thread of its own.
    if (session->onPollThread()) {
        std::thread([owned = std::unique_ptr<AvahiSession>(session)] {}).detach();
    } else {
        std::unique_ptr<AvahiSession> owned(session);
    }
}

AvahiSession::~AvahiSession() {
    if (!poll_) return;
    avahi_threaded_poll_stop(poll_.get());
    // No callback runs any more; freeing the client frees its resolvers.
    resolves_.clear();
    posted_.clear();
    if (client_) avahi_client_free(client_);
}

bool AvahiSession::onPollThread() const { return tlsDispatching == this; }

AvahiClient* AvahiSession::runningClient() const {
    return client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING ? client_ : nullptr;
}

std::string AvahiSession::error() const {
    if (!client_) return avahi_strerror(clientError_);
    if (avahi_client_get_state(client_) == AVAHI_CLIENT_CONNECTING)
        return avahi_strerror(AVAHI_ERR_NO_DAEMON);
    return avahi_strerror(avahi_client_errno(client_));
}

uint64_t AvahiSession::watch(AvahiClientWatcher* watcher) {
    const uint64_t id = nextWatcherId_++;
    watchers_.emplace(id, watcher);
    post([this, id] {
        if (AvahiClientWatcher* w = this->watcher(id)) tell(w);
    });
    return id;
}

void AvahiSession::unwatch(uint64_t id) { watchers_.erase(id); }

AvahiClientWatcher* AvahiSession::watcher(uint64_t id) const {
    const auto it = watchers_.find(id);
    return it == watchers_.end() ? nullptr : it->second;
}

void AvahiSession::tell(AvahiClientWatcher* watcher) {
    if (AvahiClient* client = runningClient()) {
        watcher->clientRunning(client);
    } else {
        watcher->clientDown(error());
    }
}

void AvahiSession::post(std::function<void()> work) {
    posted_.push_back(std::move(work));
    timeval now{};
    const AvahiPoll* api = avahi_threaded_poll_get(poll_.get());
    api->timeout_update(postTimer_, avahi_elapse_time(&now, 0, 0));
}

void AvahiSession::postedCallback(AvahiTimeout* timeout, void* self) {
    auto* session = static_cast<AvahiSession*>(self);
    DispatchScope scope(session);
    const AvahiPoll* api = avahi_threaded_poll_get(session->poll_.get());
    api->timeout_update(timeout, nullptr);
    // Work may post more work; that runs at the next turn.
    auto batch = std::move(session->posted_);
    session->posted_.clear();
    for (auto& work : batch) work();
}

void AvahiSession::clientCallback(AvahiClient* client, AvahiClientState state, void* self) {
    auto* session = static_cast<AvahiSession*>(self);
    DispatchScope scope(session);
    session->clientStateChanged(client, state);
}

void AvahiSession::clientStateChanged(AvahiClient* client, AvahiClientState state) {
    client_ = client;
    // Watchers may unwatch themselves while they are told; walk over a copy of the ids.
    auto each = [this](auto&& f) {
        std::vector<uint64_t> ids;
        for (const auto& [id, w] : watchers_) ids.push_back(id);
        for (uint64_t id : ids) {
            if (AvahiClientWatcher* w = watcher(id)) f(w);
        }
    };
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            each([client](AvahiClientWatcher* w) { w->clientRunning(client); });
            break;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            each([](AvahiClientWatcher* w) { w->clientRenaming(); });
            break;
        case AVAHI_CLIENT_CONNECTING:
        case AVAHI_CLIENT_FAILURE: {
            const std::string text = error();
            each([&text](AvahiClientWatcher* w) { w->clientDown(text); });
            dropResolves(true);
            if (state == AVAHI_CLIENT_FAILURE &&
                avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away: a new client waits for it to come back.
                avahi_client_free(client);
                client_ = nullptr;
                int error = 0;
                AvahiClient* next =
                    avahi_client_new(avahi_threaded_poll_get(poll_.get()), AVAHI_CLIENT_NO_FAIL,
                                     &AvahiSession::clientCallback, this, &error);
                client_ = next;
                if (!next) clientError_ = error;
            }
            break;
        }
    }
}

void AvahiSession::addResolve(AvahiServiceResolver* resolver, ResolveDone done) {
    resolves_.emplace(resolver, std::move(done));
}

void AvahiSession::finishResolve(AvahiServiceResolver* resolver, const DnsSdResolved* result) {
    const auto it = resolves_.find(resolver);
    if (it == resolves_.end()) return;
    ResolveDone done = std::move(it->second);
    resolves_.erase(it);
    avahi_service_resolver_free(resolver);
    done(result);
}

void AvahiSession::cancelResolves() { dropResolves(false); }

void AvahiSession::dropResolves(bool notify) {
    auto dropped = std::move(resolves_);
    resolves_.clear();
    for (auto& [resolver, done] : dropped) {
        avahi_service_resolver_free(resolver);
        if (notify) done(nullptr);
    }
}

}  // namespace quillon
