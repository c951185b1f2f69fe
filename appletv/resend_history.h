#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillon {

// The last datagrams sent of one kind, kept by sequence number so receivers can ask for them
// again: slot = sequence number mod slot count. All memory is taken and touched at creation.
// Not locked: the owner guards it with the lock of the stream it belongs to.
class ResendHistory {
  public:
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;

    ResendHistory(size_t slotCount, size_t slotSize);

    // Keeps `datagram` (at most `slotSize()` bytes) as number `seq`, replacing whatever
    // shared its slot.
    void store(uint32_t seq, std::span<const uint8_t> datagram);
    // Copies datagram `seq` into `out` and returns its length; 0 when it has left the history
    // or `out` is too small.
    size_t copy(uint32_t seq, std::span<uint8_t> out) const;

    size_t slotCount() const { return slotCount_; }
    size_t slotSize() const { return slotSize_; }

  private:
    size_t slotCount_;
    size_t slotSize_;
    // Written through once at creation, so that the running stream takes no page faults.
    std::unique_ptr<uint8_t[]> slots_;
    std::vector<uint32_t> seq_;
    std::vector<uint32_t> length_;
};

}  // namespace quillon
