#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "appletv/small_map.h"
#include "appletv/token_bucket.h"
#include "appletv/udp_sender.h"

namespace quillon {

// How many bytes resends may bring each viewer: a request listing a thousand numbers must not
// return hundreds of times its size. Each viewer may take, per second, what the stream itself
// sent in the last second (at least the floor below), and no more than one second's worth at
// once. The stream's bytes are counted from any thread; the rest is the receive thread's.
class ResendBudget {
  public:
    static constexpr double kFloorBytesPerSecond = 1 << 20;

    // Datagrams of the stream as first sent, any thread.
    void noteSent(size_t bytes) { streamBytes_.fetch_add(bytes, std::memory_order_relaxed); }
    // Whether `bytes` more may be resent to `peer` at host tick `now`; takes them if so.
    bool take(uint64_t peer, size_t bytes, uint64_t now);
    double bytesPerSecond() const { return rate_; }

  private:
    std::atomic<uint64_t> streamBytes_{0};
    uint64_t markTicks_ = 0;
    uint64_t markBytes_ = 0;
    double rate_ = kFloorBytesPerSecond;
    SmallMap<uint64_t, TokenBucket, UDPSender::kMaxPeers> buckets_;
};

}  // namespace quillon
