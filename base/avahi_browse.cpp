/*
 * Tracks one DNS-SD service type through an Avahi service browser and turns Avahi's per-interface
 * events into one found and one lost callback per service. The constructor registers with the
 * session as a watcher; the session then calls clientRunning, which creates the browser, or
 * clientDown. Browser events arrive in browseCallback on the poll thread, where seen_ counts
 * sightings per name, type and domain. Any failure frees the browser, reports every counted
 * service as lost, then the error; the next clientRunning builds a fresh browser.
 */
#include "avahi_browse.h"

#include <avahi-common/error.h>

namespace quillon {

AvahiBrowse::AvahiBrowse(std::shared_ptr<AvahiSession> session, std::string type,
                         std::function<void(const DnsSdService&)> onFound,
                         std::function<void(const DnsSdService&)> onLost,
                         std::function<void(const std::string&)> onError)
    : session_(std::move(session)),
      type_(std::move(type)),
      onFound_(std::move(onFound)),
      onLost_(std::move(onLost)),
      onError_(std::move(onError)) {
    PollLock lock(*session_);
    watchId_ = session_->watch(this);
}

// Unwatching before freeing the browser, both under the poll lock, leaves neither the session nor
// Avahi a path back into this object once it is destroyed.
AvahiBrowse::~AvahiBrowse() {
    PollLock lock(*session_);
    session_->unwatch(watchId_);
    freeBrowser();
}

void AvahiBrowse::clientRunning(AvahiClient* client) {
    // The session can report a running client more than once (once after watch, again on each
    // state change); an existing browser is kept rather than doubled.
    if (browser_) return;
    browser_ =
        avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type_.c_str(), "local",
                                  AvahiLookupFlags(0), &AvahiBrowse::browseCallback, this);
    if (!browser_) fail(avahi_strerror(avahi_client_errno(client)));
}

void AvahiBrowse::clientDown(const std::string& error) { fail(error); }

void AvahiBrowse::browseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                                 AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                                 const char* type, const char* domain, AvahiLookupResultFlags flags,
                                 void* self) {
    auto* browse = static_cast<AvahiBrowse*>(self);
    DispatchScope scope(browse->session_.get());
    switch (event) {
        case AVAHI_BROWSER_NEW: {
            DnsSdService service{name, type, domain};
            // Example: the same service announced on two interfaces gives two NEW events; the
            // count goes 1 then 2, and onFound runs only for the first.
            if (++browse->seen_[{service.name, service.type, service.domain}] == 1 &&
                browse->onFound_) {
                browse->onFound_(service);
            }
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            DnsSdService service{name, type, domain};
            const auto it = browse->seen_.find({service.name, service.type, service.domain});
            // A key that is not counted, for instance after fail cleared seen_, is ignored; with
            // two sightings the first REMOVE leaves 1 and reports nothing.
            if (it == browse->seen_.end() || --it->second > 0) break;
            browse->seen_.erase(it);
            if (browse->onLost_) browse->onLost_(service);
            break;
        }
        case AVAHI_BROWSER_FAILURE:
            browse->fail(
                avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            break;
    }
}

// Without a browser nothing is seen any more: every service found so far is lost.
void AvahiBrowse::fail(const std::string& error) {
    freeBrowser();
    auto seen = std::move(seen_);
    seen_.clear();
    for (const auto& [key, count] : seen) {
        if (onLost_) onLost_({std::get<0>(key), std::get<1>(key), std::get<2>(key)});
    }
    if (onError_) onError_(error);
}

void AvahiBrowse::freeBrowser() {
    if (browser_) avahi_service_browser_free(browser_);
    browser_ = nullptr;
}

}  // namespace quillon
