#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/tv-sim/pairing_responder.h"

namespace quillon {

// tv-sim's side of pairing on loopback, keeping the number it showed and what it was delivered.
class RecordingBox {
public:
    explicit RecordingBox(PairingResponder::Options options = {}) {
        options.onNumber = [this](const std::string& number) {
            std::lock_guard guard(lock_);
            number_ = number;
        };
        options.onPaired = [this](const PairingResponder::Paired& paired) {
            std::lock_guard guard(lock_);
            delivered_.push_back(paired);
        };
        responder = std::make_unique<PairingResponder>(std::move(options));
    }
    std::string number() {
        std::lock_guard guard(lock_);
        return number_;
    }
    std::vector<PairingResponder::Paired> delivered() {
        std::lock_guard guard(lock_);
        return delivered_;
    }
    uint16_t port() const { return responder->port(); }

    std::unique_ptr<PairingResponder> responder;

private:
    std::mutex lock_;  // guards number_ and delivered_, written on the responder's thread
    std::string number_;
    std::vector<PairingResponder::Paired> delivered_;
};

}  // namespace quillon
