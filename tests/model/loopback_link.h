#pragma once

#include "appletv/apple_tv_link.h"

#include <netinet/in.h>

#include <memory>
#include <string>

namespace quillon {

// A set-top-box link on loopback only, without its silence timer, as the model's tests make it.
inline std::shared_ptr<AppleTVLink> makeLoopbackLink(const std::string& password) {
    AppleTVLink::Options options;
    options.bindAddress = INADDR_LOOPBACK;
    options.silenceTimer = false;
    return std::make_shared<AppleTVLink>(password, options);
}

}  // namespace quillon
