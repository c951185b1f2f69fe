/*
 * Publishes one DNS-SD service through a shared Avahi session and keeps it published across client
 * restarts and name collisions. Construction and destruction hold the session's poll lock and
 * register or remove this object as a watcher; the watch id lets work posted later find the
 * object, or nothing once it is gone. The entry group is created when the client runs, registered
 * when empty, reset when the client renames and freed when it goes down. Errors and recoveries
 * reach the owner only through report, an empty text meaning the service is established.
 */
#include "avahi_announcement.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

namespace quillon {

namespace {
// Each collision picks the next "name #n"; a network that keeps colliding gets an error instead.
constexpr int kMaxRenames = 32;
}  // namespace

AvahiAnnouncement::AvahiAnnouncement(std::shared_ptr<AvahiSession> session, DnsSdService service,
                                     uint16_t port, std::vector<uint8_t> txt,
                                     std::function<void(const std::string&)> onError)
    : session_(std::move(session)),
      service_(std::move(service)),
      port_(port),
      txt_(std::move(txt)),
      onError_(std::move(onError)) {
    PollLock lock(*session_);
    watchId_ = session_->watch(this);
}

AvahiAnnouncement::~AvahiAnnouncement() {
    PollLock lock(*session_);
    // Unwatching first makes any still-queued post find no watcher instead of this object.
    session_->unwatch(watchId_);
    freeGroup();
}

const char* AvahiAnnouncement::domain() const {
    return service_.domain.empty() ? nullptr : service_.domain.c_str();
}

void AvahiAnnouncement::setTxt(std::vector<uint8_t> txt) {
    PollLock lock(*session_);
    txt_ = std::move(txt);
    // With no group, or one not yet registered, the stored txt_ is picked up by the next
    // addService.
    if (!group_ || avahi_entry_group_is_empty(group_)) return;  // the next registration uses txt_
    const StringListPtr list = txtToStringList(txt_);
    const int result = avahi_entry_group_update_service_txt_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), service_.name.c_str(),
        service_.type.c_str(), domain(), list.get());
    if (result < 0) {
        // The caller may hold locks of its own; the error goes out on the poll thread.
        session_->post(
            [session = session_.get(), id = watchId_, text = std::string(avahi_strerror(result))] {
                if (auto* self = static_cast<AvahiAnnouncement*>(session->watcher(id)))
                    self->report(text);
            });
    }
}

void AvahiAnnouncement::clientRunning(AvahiClient* client) {
    // The group survives client state changes until clientDown frees it.
    if (!group_) group_ = avahi_entry_group_new(client, &AvahiAnnouncement::groupCallback, this);
    if (!group_) {
        report(avahi_strerror(avahi_client_errno(client)));
        return;
    }
    // A group that still holds the service is not registered twice.
    if (avahi_entry_group_is_empty(group_)) addService();
}

void AvahiAnnouncement::clientDown(const std::string& error) {
    freeGroup();
    report(error);
}

void AvahiAnnouncement::clientRenaming() {
    // Emptying the group makes the next clientRunning register the service again.
    if (group_) avahi_entry_group_reset(group_);
}

void AvahiAnnouncement::addService() {
    // Up to 33 tries: each collision moves to the next alternative name; anything else commits
    // once the add succeeds, or reports, and ends the loop.
    for (int attempt = 0; attempt <= kMaxRenames; ++attempt) {
        const StringListPtr list = txtToStringList(txt_);
        int result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
            service_.name.c_str(), service_.type.c_str(), domain(), nullptr, port_, list.get());
        if (result == AVAHI_ERR_COLLISION) {
            takeAlternativeName();
            continue;
        }
        if (result >= 0) result = avahi_entry_group_commit(group_);
        if (result < 0) report(avahi_strerror(result));
        return;
    }
    report(avahi_strerror(AVAHI_ERR_COLLISION));
}

void AvahiAnnouncement::takeAlternativeName() {
    char* next = avahi_alternative_service_name(service_.name.c_str());
    service_.name = next;
    // The name Avahi returns is copied into service_.name and then freed with avahi_free.
    avahi_free(next);
}

void AvahiAnnouncement::groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                      void* self) {
    auto* announcement = static_cast<AvahiAnnouncement*>(self);
    DispatchScope scope(announcement->session_.get());
    switch (state) {
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another host took the name on the network: register again as "name #2" and so on.
            announcement->takeAlternativeName();
            // The group is emptied before registering again under the new name.
            avahi_entry_group_reset(group);
            announcement->addService();
            break;
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            announcement->report("");  // whatever was reported before is over
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            announcement->report(
                avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
            break;
        default:
            break;
    }
}

void AvahiAnnouncement::report(const std::string& error) {
    if (onError_) onError_(error);
}

void AvahiAnnouncement::freeGroup() {
    // Nulling group_ makes repeated calls, including the destructor's, free nothing twice.
    if (group_) avahi_entry_group_free(group_);
    group_ = nullptr;
}

}  // namespace quillon
