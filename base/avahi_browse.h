#pragma once

#include <avahi-client/lookup.h>

#include <map>
#include <memory>
#include <tuple>

#include "avahi_session.h"
#include "dnssd.h"

namespace quillon {

// An Avahi service browser for one type in "local", IPv4 only. A service seen on several
// interfaces is found once and lost when the last one goes.
class AvahiBrowse final : public DnsSdBrowse, private AvahiClientWatcher {
public:
    AvahiBrowse(std::shared_ptr<AvahiSession> session, std::string type,
                std::function<void(const DnsSdService&)> onFound,
                std::function<void(const DnsSdService&)> onLost,
                std::function<void(const std::string&)> onError);
    // Any thread but the one inside this browse's own callbacks.
    ~AvahiBrowse() override;

private:
    void clientRunning(AvahiClient* client) override;
    void clientDown(const std::string& error) override;
    static void browseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               const char* type, const char* domain, AvahiLookupResultFlags flags,
                               void* self);
    void fail(const std::string& error);
    void freeBrowser();

    std::shared_ptr<AvahiSession> session_;
    const std::string type_;
    std::function<void(const DnsSdService&)> onFound_;
    std::function<void(const DnsSdService&)> onLost_;
    std::function<void(const std::string&)> onError_;
    // Guarded by the poll lock.
    AvahiServiceBrowser* browser_ = nullptr;
    std::map<std::tuple<std::string, std::string, std::string>, int>
        seen_;  // sightings per service
    uint64_t watchId_ = 0;
};

}  // namespace quillon
