#pragma once

#include <cstdint>

#include "appletv/small_map.h"
#include "appletv/token_bucket.h"

namespace quillon {

// How often key offers are taken: each offer costs an X25519 agreement and may evict a session
// key, so strangers flooding us with offers from many ports must not keep the receive thread
// busy or push a paired box's key out. Fixed storage; not thread-safe, the cipher guards it.
class OfferLimiter {
  public:
    static constexpr double kPerPeerPerSecond = 4;
    static constexpr double kTotalPerSecond = 32;
    // Answers naming a secret we do not hold only tell the peer which one we use.
    static constexpr double kUnknownSecretPerSecond = 4;
    static constexpr size_t kPeers = 64;

    // Whether an offer from `peer` (address and port) may be taken at host tick `now`.
    bool allowOffer(uint64_t peer, uint64_t now);
    // Whether an offer naming an unknown secret may be answered at `now`.
    bool allowUnknownSecret(uint64_t now) { return unknown_.take(1, kUnknownSecretPerSecond, now); }

  private:
    SmallMap<uint64_t, TokenBucket, kPeers> perPeer_;
    TokenBucket total_;
    TokenBucket unknown_;
};

}  // namespace quillon
