#include "offer_limiter.h"

namespace quillon {

bool OfferLimiter::allowOffer(uint64_t peer, uint64_t now) {
    TokenBucket* own = perPeer_.find(peer);
    if (!own) {
        // A full table starts over; the total bucket still bounds what strangers get.
        if (perPeer_.full()) perPeer_.clear();
        perPeer_.set(peer, {kPerPeerPerSecond, now});
        own = perPeer_.find(peer);
    }
    return own->take(1, kPerPeerPerSecond, now) && total_.take(1, kTotalPerSecond, now);
}

}  // namespace quillon
