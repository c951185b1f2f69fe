/*
 * Watches DNS-SD for boxes of one service type and keeps a name-sorted list of the ones that
 * resolved. Browse, resolve and removal callbacks arrive from the backend's threads, pass through
 * Gate onto the serial queue and change found_ there; publish hands a copy to the main loop, which
 * stores it in devices_ and calls onChange. Each browse carries a generation and each resolve a
 * stamp, so results of an older browse or an older resolve are dropped.
 */
#include "pairing_browser.h"

#include <algorithm>
#include <cctype>

namespace quillon {

namespace {

bool caseInsensitiveLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::optional<std::string> txtValue(std::span<const uint8_t> txt, const std::string& key) {
    // Entries are a length byte and that many bytes; the first entry whose name matches wins.
    // Example: 04 'i' 'd' '=' '7' gives "7" for "id"; an entry "id" without '=' gives ""; a length
    // running past the end stops with nothing.
    for (size_t at = 0; at < txt.size();) {
        const size_t length = txt[at++];
        if (length > txt.size() - at) return std::nullopt;
        const std::string entry(txt.begin() + std::ptrdiff_t(at),
                                txt.begin() + std::ptrdiff_t(at + length));
        at += length;
        const auto equals = entry.find('=');
        if (entry.substr(0, equals) == key) {
            return equals == std::string::npos ? std::string() : entry.substr(equals + 1);
        }
    }
    return std::nullopt;
}

// What the backend's threads reach the browser through; cleared when the browser goes.
struct PairingBrowser::Gate {
    std::mutex lock;
    // Set by the constructor, cleared under `lock` by the destructor.
    PairingBrowser* owner = nullptr;

    // Runs `work` on the browse queue while the browser lives.
    void onQueue(std::function<void(PairingBrowser&)> work) {
        std::lock_guard guard(lock);
        if (!owner) return;
        // The lock is held while queueing, so the destructor cannot clear owner between the check
        // and the enqueue.
        owner->queue_.async([work = std::move(work), browser = owner] { work(*browser); });
    }
};

// One service seen by the running browse; `device` once it resolved.
struct PairingBrowser::Found {
    // Stamp of the latest resolve started for this name; a result with an older stamp is ignored.
    uint64_t resolve = 0;
    std::optional<Device> device;
};

PairingBrowser::PairingBrowser(MainLoop& loop, std::shared_ptr<DnsSd> dnssd)
    : loop_(loop), dnssd_(std::move(dnssd)), gate_(std::make_shared<Gate>()) {
    gate_->owner = this;
}

PairingBrowser::~PairingBrowser() {
    {
        // Cleared first so callbacks still in flight find no owner; then the browse ends and the
        // queue stops.
        std::lock_guard guard(gate_->lock);
        gate_->owner = nullptr;
    }
    browse_.reset();
    queue_.stop();
}

void PairingBrowser::start() {
    if (browse_ || !dnssd_) return;
    const uint64_t generation = ++generation_;
    auto gate = gate_;
    // Queued before the browse starts, so it runs ahead of this browse's callbacks: it drops the
    // previous finds and publishes the empty list.
    queue_.async([this, generation] {
        queueGeneration_ = generation;
        found_.clear();
        publish();
    });
    browse_ = dnssd_->browse(
        kServiceType,
        [gate, generation](const DnsSdService& service) {
            gate->onQueue([gate, generation, service](PairingBrowser& self) {
                if (generation != self.queueGeneration_) return;
                auto& found = self.found_[service.name];
                if (!found) found = std::make_unique<Found>();
                // A name found again while a resolve is pending gets a new stamp, so only the
                // newest answer counts.
                const uint64_t resolve = found->resolve = ++self.resolves_;
                self.dnssd_->resolve(service, [gate, generation, resolve,
                                               name = service.name](const DnsSdResolved* resolved) {
                    std::optional<Device> device;
                    if (resolved) {
                        device = Device{name, txtValue(resolved->txt, "kind").value_or(""),
                                        {resolved->host, resolved->port},
                                        txtValue(resolved->txt, "id").value_or("")};
                    }
                    gate->onQueue([generation, resolve, name, device](PairingBrowser& self) {
                        const auto it = self.found_.find(name);
                        if (generation != self.queueGeneration_ || it == self.found_.end() ||
                            it->second->resolve != resolve) {
                            return;
                        }
                        // A service that does not resolve has nowhere to connect to.
                        it->second->device = device;
                        self.publish();
                    });
                });
            });
        },
        [gate, generation](const DnsSdService& service) {
            gate->onQueue([generation, name = service.name](PairingBrowser& self) {
                if (generation != self.queueGeneration_ || self.found_.erase(name) == 0) return;
                self.publish();
            });
        },
        [gate, generation](const std::string&) {
            std::lock_guard guard(gate->lock);
            if (!gate->owner) return;
            // The restart goes through the main loop; restartIfStill skips it when a newer browse
            // began or none runs.
            gate->owner->loop_.postAfter(kRestartSeconds, [gate, generation] {
                if (gate->owner) gate->owner->restartIfStill(generation);
            });
        });
}

// Main thread.
void PairingBrowser::restartIfStill(uint64_t generation) {
    if (generation != generation_ || !browse_) return;
    browse_.reset();
    start();
}

// The queue: the sorted list, handed to the main loop only when it differs from the last one.
void PairingBrowser::publish() {
    std::vector<Device> list;
    // Services not yet resolved, or that failed to resolve, are left out.
    for (const auto& [name, found] : found_) {
        if (found->device) list.push_back(*found->device);
    }
    // found_ is ordered by exact name, and stable_sort keeps that order among names that differ
    // only in case.
    std::stable_sort(list.begin(), list.end(),
                     [](const Device& a, const Device& b) { return caseInsensitiveLess(a.name, b.name); });
    // Comparing with the last list handed over keeps the main loop from being woken when nothing
    // changed.
    if (list == published_) return;
    published_ = list;
    loop_.post([gate = gate_, list = std::move(list)] {
        PairingBrowser* self = gate->owner;
        if (!self || list == self->devices_) return;
        self->devices_ = list;
        if (self->onChange_) {
            // Copied so the handler can replace or clear onChange while it runs.
            auto onChange = self->onChange_;
            onChange();
        }
    });
}

}  // namespace quillon
