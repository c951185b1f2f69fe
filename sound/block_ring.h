#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace quillon {

// Blocks of interleaved samples handed from one producer thread to one consumer thread without
// a lock or an allocation: a fixed ring of slots, each with room for `maxFrames` frames.
class BlockRing {
  public:
    struct Block {
        std::vector<float> samples;
        int64_t frames = 0;
        uint64_t hostTime = 0;
    };

    BlockRing(int slots, int64_t maxFrames, int64_t channels) : slots_(size_t(slots)) {
        for (auto& slot : slots_) slot.samples.resize(size_t(maxFrames * channels));
    }

    // Producer: the slot to fill, or null when the consumer is a whole ring behind.
    Block* writable() {
        const uint32_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == slots_.size()) return nullptr;
        return &slots_[head % slots_.size()];
    }
    void commit() { head_.fetch_add(1, std::memory_order_release); }

    // Consumer: the oldest filled slot, or null.
    const Block* readable() const {
        const uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_acquire) == tail) return nullptr;
        return &slots_[tail % slots_.size()];
    }
    void release() { tail_.fetch_add(1, std::memory_order_release); }

  private:
    std::vector<Block> slots_;
    std::atomic<uint32_t> head_{0};
    std::atomic<uint32_t> tail_{0};
};

}  // namespace quillon
