#include "quillon_model.h"

#include "model_texts.h"

#include <charconv>

namespace quillon {

// The model's heartbeat, every half second on the main thread.
void QuillonModel::tick() {
    ++ticks_;
    if (ticks_ % kTicksPerRefresh == 0) {
        refreshDevices();
        // A chosen source that could not start, or whose device went, is retried while it is
        // listed; one that the user ended waits to be picked again.
        const bool missing = !capture_ || (capture_->hasEnded() && capture_->restartsWhenListed());
        if (missing && !deviceID_.empty() && isListed(deviceID_)) restart();
        checkSound();
    }

    const QuillonServer::Counts counts = server_->counts();
    publish(listeners_, counts.picture, Property::listeners);
    publish(soundListeners_, counts.sound, Property::soundListeners);

    publish(watchingTVs_, watchingHosts(), Property::watchingTVs);

    // Encode only while somebody watches.
    const bool active = counts.picture > 0 || (appleTV_ && appleTV_->udp().hasLivePeers());
    pipeline()->set(active, bitrateMbps_);

    // The picture's own problem outranks the network's and the files'; those follow their
    // cause, so a daemon that starts takes its sentence away.
    if (problem_.empty() || problem_ == tickProblem_) {
        std::string networkOrFiles = server_->problem();
        if (networkOrFiles.empty()) networkOrFiles = storeProblem();
        tickProblem_ = networkOrFiles;
        publish(problem_, std::move(networkOrFiles), Property::problem);
    }

    if (capture_) {
        // A source may learn its name only once it finds what it captures.
        tellPictureSource();
        publish(info_, pictureStatus(), Property::info);
    }
}

// What the settings file or the secrets store went through, in one sentence, or nothing.
std::string QuillonModel::storeProblem() const {
    if (std::string settings = deps_.settings.problem(); !settings.empty()) return settings;
    return deps_.credentials ? deps_.credentials->problem() : std::string();
}

// The hosts of the boxes the link hears from: "192.168.1.20:7000" gives "192.168.1.20".
std::set<std::string> QuillonModel::watchingHosts() const {
    std::set<std::string> hosts;
    if (!appleTV_) return hosts;
    for (const auto& receiver : appleTV_->pk().receivers()) {
        hosts.insert(receiver.address.substr(0, receiver.address.find(':')));
    }
    return hosts;
}

// "1920×1080 · 29.97 fps · 3 dropped", the source's status, or what we wait for.
std::string QuillonModel::pictureStatus() const {
    const Stats stats = capture_->stats();
    // A source that ended says why, whatever it delivered before.
    if (capture_->hasEnded()) {
        if (std::string status = capture_->status(); !status.empty()) return status;
    }
    if (stats.frames != 0) {
        // to_chars, not printf: the figure must not follow the user's locale.
        char fps[64];
        const auto end = std::to_chars(fps, fps + sizeof fps, stats.fps, std::chars_format::fixed, 2).ptr;
        std::string text = std::to_string(stats.width) + "\u00d7" + std::to_string(stats.height) +
                           " \u00b7 " + std::string(fps, end) + " fps";
        if (stats.dropped > 0) text += " \u00b7 " + std::to_string(stats.dropped) + " dropped";
        return text;
    }
    if (std::string status = capture_->status(); !status.empty()) return status;
    return ModelTexts::kWaitingForPicture + capture_->deviceName() + "\u2026";
}

}  // namespace quillon
