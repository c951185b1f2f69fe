#include "resend_budget.h"

#include <algorithm>

#include "base/host_time.h"

namespace quillon {

bool ResendBudget::take(uint64_t peer, size_t bytes, uint64_t now) {
    // The stream's own rate, measured over each second or more that passes.
    if (markTicks_ == 0) {
        markTicks_ = now;
    } else if (now > markTicks_ && HostTime::seconds(now - markTicks_) >= 1.0) {
        const uint64_t sent = streamBytes_.load(std::memory_order_relaxed);
        rate_ = std::max(kFloorBytesPerSecond,
                         double(sent - markBytes_) / HostTime::seconds(now - markTicks_));
        markTicks_ = now;
        markBytes_ = sent;
    }
    TokenBucket* bucket = buckets_.find(peer);
    if (!bucket) {
        // Only live peers ask, and there are at most as many as the table holds.
        if (buckets_.full()) buckets_.clear();
        buckets_.set(peer, {rate_, now});
        bucket = buckets_.find(peer);
    }
    return bucket->take(double(bytes), rate_, now);
}

}  // namespace quillon
