#pragma once

#include "base/pixel_buffer.h"
#include "encode/fixed_ring.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quillon {

// The pictures waiting for the encoder's thread, and whether the next one is to be a keyframe.
// Room for a few pictures while the codec is busy with one; a picture that finds no room is
// dropped. While the codec starts (opens and warms up), which takes several picture intervals,
// the waiting pictures give their place to a newer one once the oldest has waited a whole
// interval: the first pictures out are then fresh ones, not a backlog that takes seconds to
// catch up. A keyframe that a dropped picture was to be is wanted of the next one. Not
// thread-safe; the encoder guards it.
class PictureQueue {
public:
    static constexpr size_t kCapacity = 4;

    struct Item {
        PixelBufferRef picture;
        uint64_t host = 0;
        double sampleIndex = 0;
        bool keyframe = false;
        std::chrono::steady_clock::time_point queuedAt;  // set by push
    };

    explicit PictureQueue(std::chrono::steady_clock::duration interval) : interval_(interval) {}

    // The picture as it arrives at `now`; false when it was dropped.
    bool push(Item item, std::chrono::steady_clock::time_point now);
    void requestKeyframe() { forceKey_ = true; }
    void setStarting(bool starting) { starting_ = starting; }

    bool empty() const { return items_.empty(); }
    Item pop() { return items_.pop(); }

private:
    const std::chrono::steady_clock::duration interval_;
    FixedRing<Item, kCapacity> items_;
    bool starting_ = true;
    bool forceKey_ = true;  // a new encoder's first picture is a keyframe
};

}  // namespace quillon
