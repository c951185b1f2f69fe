#include "quillon_model.h"

namespace quillon {

// The model's heartbeat, every half second on the main thread.
void QuillonModel::tick() {
    ++ticks_;
    if (ticks_ % kTicksPerRefresh == 0) {
        refreshDevices();
        // A chosen source that could not start is retried while it is listed.
        if (!deviceID_.empty() && isListed(deviceID_)) restart();
    }

    const QuillonServer::Counts counts = server_->counts();
    publish(listeners_, counts.picture, Property::listeners);
    publish(soundListeners_, counts.sound, Property::soundListeners);

    // The picture's own problem outranks the network's.
    if (problem_.empty()) {
        if (std::string serverProblem = server_->problem(); !serverProblem.empty()) {
            publish(problem_, std::move(serverProblem), Property::problem);
        }
    }
}

}  // namespace quillon
