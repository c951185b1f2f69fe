#include "resend_history.h"

#include <algorithm>
#include <cstring>

namespace quillon {

ResendHistory::ResendHistory(size_t slotCount, size_t slotSize)
    : slotCount_(slotCount),
      slotSize_(slotSize),
      slots_(std::make_unique_for_overwrite<uint8_t[]>(slotCount * slotSize)),
      seq_(slotCount, kEmpty),
      length_(slotCount, 0) {
    // Every page backed now rather than one at a time during the first seconds of the stream
    // (the picture history is almost 10 MB).
    std::memset(slots_.get(), 0, slotCount * slotSize);
}

void ResendHistory::store(uint32_t seq, std::span<const uint8_t> datagram) {
    const size_t k = seq % slotCount_;
    const size_t length = std::min(datagram.size(), slotSize_);
    std::memcpy(slots_.get() + k * slotSize_, datagram.data(), length);
    length_[k] = uint32_t(length);
    seq_[k] = seq;
}

size_t ResendHistory::copy(uint32_t seq, std::span<uint8_t> out) const {
    const size_t k = seq % slotCount_;
    const size_t length = length_[k];
    if (seq_[k] != seq || length == 0 || length > out.size()) return 0;
    std::memcpy(out.data(), slots_.get() + k * slotSize_, length);
    return length;
}

}  // namespace quillon
