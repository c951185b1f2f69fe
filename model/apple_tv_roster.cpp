// The set-top-box side of the model: the nearby boxes from the browser, pairing by number in the
// sheet, reconnection of known boxes without a number, the paired list and forgetting.
#include "quillon_model.h"

#include "model_texts.h"

#include "base/host_time.h"

namespace quillon {

namespace {

// A paired box and a browsed device are the same box by id (when the box has one) or by name.
bool matches(const PairedTV& tv, const PairingDevice& device) {
    // Either test is enough: a box without an id matches by name alone, and a box with an id also
    // matches a device of the same name.
    return (tv.id && *tv.id == device.id) || tv.name == device.name;
}

}  // namespace

// Only the pace of automatic reconnection reads this clock.
double QuillonModel::now() const { return deps_.now ? deps_.now() : HostTime::nowSeconds(); }

void QuillonModel::startPairingBrowser() {
    auto& browser = deps_.pairingBrowser;
    if (!browser) return;
    // The callback holds the model weakly, so a browser that outlives the model calls nothing on
    // it.
    browser->setOnChange([weak = weak_from_this()] {
        if (auto model = weak.lock()) model->nearbyChanged();
    });
    browser->start();
    // A browser shared with an earlier model may have a list already.
    if (!browser->devices().empty()) nearbyChanged();
}

// A known box that has just appeared is reconnected without a number, at most once a minute.
void QuillonModel::nearbyChanged() {
    // The ids listed before this change, so that only devices that newly appear are reconnected.
    std::set<std::string> before;
    for (const auto& device : nearbyTVs_) before.insert(device.id);
    publish(nearbyTVs_, deps_.pairingBrowser->devices(), Property::nearbyTVs);
    const auto listed = nearbyTVs_;
    for (const auto& device : listed) {
        // Devices without an id, devices already listed and devices with no stored trust are
        // passed over.
        if (device.id.empty() || before.count(device.id) || !knowsID(device.id)) continue;
        const auto last = lastAuto_.find(device.id);
        // Example: a box reconnected at 100 s that reappears at 130 s is skipped (30 < 60); at 170
        // s it is reconnected, and 170 is stored.
        if (last != lastAuto_.end() && now() - last->second < kAutoReconnectSeconds) continue;
        // The time is stamped before the attempt, so a failed attempt also counts toward the
        // minute.
        lastAuto_[device.id] = now();
        connectKnown(device);
    }
}

bool QuillonModel::knowsID(const std::string& id) {
    // False without pairing memory or for an empty id; otherwise true exactly when a trust is
    // stored for the id.
    return pairingMemory_ && !id.empty() && pairingMemory_->trust(id).has_value();
}

bool QuillonModel::knows(const PairedTV& tv) { return tv.id && knowsID(*tv.id); }

std::optional<PairingDevice> QuillonModel::nearby(const PairedTV& tv) const {
    for (const auto& device : nearbyTVs_) {
        if (matches(tv, device)) return device;
    }
    return std::nullopt;
}

std::vector<PairingDevice> QuillonModel::newTVs() const {
    std::vector<PairingDevice> offered;
    for (const auto& device : nearbyTVs_) {
        const bool paired = std::any_of(pairedTVs_.begin(), pairedTVs_.end(),
                                        [&](const PairedTV& tv) { return matches(tv, device); });
        if (!paired) offered.push_back(device);
    }
    return offered;
}

// Every caller first needs the link, and the link is only made after the pairing memory exists, so
// pairingMemory_ is set here.
std::unique_ptr<PairingClient> QuillonModel::newPairingClient() {
    auto client = std::make_unique<PairingClient>(deps_.loop);
    client->macID = pairingMemory_->myID();
    return client;
}

void QuillonModel::connectKnown(const PairingDevice& device) {
    if (!appleTV_ || device.id.empty() || !knowsID(device.id)) return;
    // An earlier attempt for the same box is cancelled, so at most one reconnection runs per box
    // id.
    if (auto old = knownClients_.find(device.id); old != knownClients_.end()) {
        old->second->cancel();
        knownClients_.erase(old);
    }
    auto client = newPairingClient();
    client->knownTrust = pairingMemory_->trust(device.id);
    client->password = appleTV_->password();
    // The raw pointer lets the step callback tell whether it still belongs to the client held in
    // the map. A replaced attempt still records its pairing but leaves the map alone.
    PairingClient* const attempt = client.get();
    client->onStep = [weak = weak_from_this(), device, attempt](const PairingStep& step) {
        auto model = weak.lock();
        if (!model) return;
        const auto it = model->knownClients_.find(device.id);
        const bool current = it != model->knownClients_.end() && it->second.get() == attempt;
        switch (step.kind) {
            case PairingStep::Kind::paired:
                model->record(device, step.host, step.port);
                if (current) model->knownClients_.erase(it);
                break;
            case PairingStep::Kind::failed:
                if (current) model->knownClients_.erase(it);
                break;
            case PairingStep::Kind::waitingForNumber:
                // The box no longer trusts this computer: it will be paired again by number.
                if (current) model->knownClients_.erase(it);
                // With the trust dropped, knowsID turns false, and the box is no longer
                // reconnected by itself.
                if (model->pairingMemory_) model->pairingMemory_->forget(device.id);
                break;
            case PairingStep::Kind::connecting:
            case PairingStep::Kind::sending:
                break;
        }
    };
    // The client is stored before it starts, so a step reported during start already counts as
    // current.
    knownClients_[device.id] = std::move(client);
    attempt->start(device, deps_.networkName);
}

void QuillonModel::pair(const PairingDevice& device) {
    if (!appleTV_) {
        publish(problem_, std::string(ModelTexts::kNoAppleTVLink), Property::problem);
        return;
    }
    // Replacing the client also makes the late steps of the old client fail the attempt check
    // below.
    if (pairingClient_) pairingClient_->cancel();
    pairingClient_ = newPairingClient();
    // The trust is stored under the id the client reports, with the name of the device the sheet
    // opened for. An empty id stores nothing.
    pairingClient_->onRemember = [weak = weak_from_this(), name = device.name](
                                     const std::string& id, const Pairing::Key& trust) {
        auto model = weak.lock();
        if (model && model->pairingMemory_ && !id.empty()) {
            model->pairingMemory_->remember(id, name, trust);
        }
    };
    PairingClient* const attempt = pairingClient_.get();
    pairingClient_->onStep = [weak = weak_from_this(), device, attempt](const PairingStep& step) {
        auto model = weak.lock();
        // Steps of an attempt the user has left behind change nothing.
        if (!model || model->pairingClient_.get() != attempt) return;
        model->publish(model->pairingStep_, step, Property::pairingStep);
        if (step.kind != PairingStep::Kind::paired) return;
        // Pairing again with a host forgotten in this run still records it, but the problem line
        // carries the forgotten note.
        if (model->forgottenHosts_.count(step.host)) {
            model->publish(model->problem_, ModelTexts::wasForgotten(device.name), Property::problem);
        }
        model->record(device, step.host, step.port);
        // The sheet closes after 1.5 s, but only if it still shows the same device; a sheet opened
        // in the meantime for another box stays open.
        model->deps_.loop.postAfter(kSheetCloseSeconds, [weak, device] {
            auto model = weak.lock();
            if (model && model->pairingWith_ == device) {
                model->publish(model->pairingWith_, std::optional<PairingDevice>(),
                               Property::pairingWith);
            }
        });
    };
    // The sheet starts at connecting before the client starts, so the client's own steps overwrite
    // it.
    publish(pairingStep_, PairingStep::connecting(), Property::pairingStep);
    publish(pairingWith_, std::optional(device), Property::pairingWith);
    pairingClient_->start(device, deps_.networkName);
}

void QuillonModel::cancelPairing() {
    if (pairingClient_) pairingClient_->cancel();
    // With the client dropped, any later step from it fails the attempt check in pair.
    pairingClient_.reset();
    publish(pairingWith_, std::optional<PairingDevice>(), Property::pairingWith);
}

void QuillonModel::record(const PairingDevice& device, const std::string& host, uint16_t port) {
    if (!appleTV_) return;
    const auto sameTV = [&](const PairedTV& tv) {
        // This is wider than matches: a record at the same host is replaced too, even when it
        // belongs to another box.
        return (tv.id && *tv.id == device.id) || tv.name == device.name || tv.host == host;
    };
    // The box's old address no longer gets the stream.
    for (const auto& tv : pairedTVs_) {
        if (sameTV(tv) && (tv.host != host || tv.port != port)) appleTV_->remove(tv.host, tv.port);
    }
    auto tvs = pairedTVs_;
    std::erase_if(tvs, sameTV);
    // The list is written twice, first without the box and then with its new record at the end.
    // When no old record existed, the first write changes nothing and notifies no one.
    setPairedTVs(tvs);
    tvs.push_back({device.name, host, port,
                   device.id.empty() ? std::nullopt : std::optional(device.id)});
    setPairedTVs(std::move(tvs));

    // A host that does not resolve to IPv4 stays in the saved list but is not added as a
    // destination.
    const auto address = resolveIPv4(host, port);
    if (!address) {
        publish(problem_, ModelTexts::couldNotSendTo(device.name, host), Property::problem);
        return;
    }
    appleTV_->udp().add(*address, /*heard=*/false, /*pinned=*/true);
    // What the link asks for when a viewer needs one: the new box starts on a whole picture.
    pipeline()->keyframeRequest()();
}

void QuillonModel::forget(const PairedTV& tv) {
    // Trust is dropped only for a box that has an id.
    if (tv.id && pairingMemory_) pairingMemory_->forget(*tv.id);
    if (appleTV_) appleTV_->remove(tv.host, tv.port);
    // The host is kept for the rest of the run, so pairing with it again brings the forgotten
    // note.
    forgottenHosts_.insert(tv.host);
    auto tvs = pairedTVs_;
    // Only records equal in every field, id included, are removed.
    std::erase(tvs, tv);
    setPairedTVs(std::move(tvs));
}

}  // namespace quillon
