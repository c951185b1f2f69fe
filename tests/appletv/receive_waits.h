#pragma once

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace quillon {

// Waits, bounded, for something the receive thread does; generous, for a loaded machine.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

inline bool holds(const std::vector<sockaddr_in>& peers, const sockaddr_in& address) {
    return std::any_of(peers.begin(), peers.end(), [&](const sockaddr_in& peer) {
        return peer.sin_addr.s_addr == address.sin_addr.s_addr && peer.sin_port == address.sin_port;
    });
}

}  // namespace quillon
