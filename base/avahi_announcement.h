#pragma once

#include <avahi-client/publish.h>

#include <memory>

#include "avahi_session.h"
#include "dnssd.h"

namespace quillon {

// One service in an Avahi entry group. It registers whenever the client runs (again), takes an
// alternative name on a collision, and reports failures with Avahi's text on the poll thread.
class AvahiAnnouncement final : public DnsSdAnnouncement, private AvahiClientWatcher {
public:
    AvahiAnnouncement(std::shared_ptr<AvahiSession> session, DnsSdService service, uint16_t port,
                      std::vector<uint8_t> txt, std::function<void(const std::string&)> onError);
    // Any thread but the one inside this announcement's own onError.
    ~AvahiAnnouncement() override;

    void setTxt(std::vector<uint8_t> txt) override;

private:
    void clientRunning(AvahiClient* client) override;
    void clientDown(const std::string& error) override;
    void clientRenaming() override;
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
    void addService();
    void takeAlternativeName();
    void freeGroup();
    void report(const std::string& error);
    const char* domain() const;

    std::shared_ptr<AvahiSession> session_;
    // Guarded by the poll lock.
    DnsSdService service_;
    uint16_t port_;
    std::vector<uint8_t> txt_;
    std::function<void(const std::string&)> onError_;
    AvahiEntryGroup* group_ = nullptr;
    uint64_t watchId_ = 0;
};

}  // namespace quillon
