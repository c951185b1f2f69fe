#pragma once

#include "base/dnssd.h"
#include "base/main_loop.h"
#include "base/serial_queue.h"
#include "pairing/pairing_device.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon {

// Finds the set-top boxes that announce the viewer app ("_bz-looker._tcp"), resolves each for
// its address and its TXT "kind" and "id", and keeps them sorted by name. The list is published
// on the main loop only when it changed; the main loop is not woken otherwise. A browse that
// fails, or loses the daemon, is started again 2 seconds later. The program has one.
class PairingBrowser {
public:
    using Device = PairingDevice;
    static constexpr const char* kServiceType = "_bz-looker._tcp";
    static constexpr const char* kQueueLabel = "baravel.pairing.browse";
    static constexpr double kRestartSeconds = 2;

    // `dnssd` may be null: nothing is ever found.
    PairingBrowser(MainLoop& loop, std::shared_ptr<DnsSd> dnssd);
    // Main thread. No callback runs afterwards.
    ~PairingBrowser();

    PairingBrowser(const PairingBrowser&) = delete;
    PairingBrowser& operator=(const PairingBrowser&) = delete;

    // Begins browsing; does nothing while a browse runs. Main thread.
    void start();
    // Main thread.
    const std::vector<Device>& devices() const { return devices_; }
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

private:
    struct Gate;
    struct Found;

    void restartIfStill(uint64_t generation);
    void publish();

    MainLoop& loop_;
    const std::shared_ptr<DnsSd> dnssd_;
    std::shared_ptr<Gate> gate_;
    // Main thread.
    std::unique_ptr<DnsSdBrowse> browse_;
    uint64_t generation_ = 0;
    std::vector<Device> devices_;
    std::function<void()> onChange_;
    // The queue's: what the running browse has found, and what was last handed to the main loop.
    std::map<std::string, std::unique_ptr<Found>> found_;
    uint64_t queueGeneration_ = 0;
    uint64_t resolves_ = 0;
    std::vector<Device> published_;
    SerialQueue queue_{kQueueLabel};
};

// The value of `key` in a TXT record of the standard layout, or nothing.
std::optional<std::string> txtValue(std::span<const uint8_t> txt, const std::string& key);

}  // namespace quillon
