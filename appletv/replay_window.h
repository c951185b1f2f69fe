#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "appletv/datagram_format.h"

namespace quillon {

// The nonces of the last datagrams one session key opened. Our nonces are random, not counted,
// so the window is a ring of the most recent ones rather than a bitmap over sequence numbers: a
// datagram captured and sent again while its nonce is in the ring is refused. Fixed storage;
// not thread-safe, the cipher guards it.
class ReplayWindow {
  public:
    static constexpr size_t kNonces = 512;
    using Nonce = std::array<uint8_t, kNonceSize>;

    // True when `nonce` is new, and remembers it; false for a replay.
    bool accept(std::span<const uint8_t, kNonceSize> nonce) {
        Nonce n;
        std::copy(nonce.begin(), nonce.end(), n.begin());
        if (std::find(seen_.begin(), seen_.begin() + std::ptrdiff_t(count_), n) !=
            seen_.begin() + std::ptrdiff_t(count_)) {
            return false;
        }
        seen_[next_] = n;
        next_ = (next_ + 1) % kNonces;
        count_ = std::min(count_ + 1, kNonces);
        return true;
    }

  private:
    std::array<Nonce, kNonces> seen_{};
    size_t next_ = 0;
    size_t count_ = 0;
};

}  // namespace quillon
