#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/dnssd.h"

namespace quillon {

struct ServiceAddress {
    std::string host;
    uint16_t port = 0;
};

// Browses for the sender's service type until an instance called `name` shows up, then resolves
// it; gives up after `timeoutSeconds`. Fails with a one-line description.
std::variant<ServiceAddress, std::string> findService(DnsSd& dnssd, const std::string& name,
                                                      double timeoutSeconds);

}  // namespace quillon
