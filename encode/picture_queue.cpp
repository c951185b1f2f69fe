/*
 * Admits one picture, clearing a stale backlog while starting and folding any waiting keyframe
 * request into it.
 */
#include "picture_queue.h"

#include <utility>

namespace quillon {

bool PictureQueue::push(Item item, std::chrono::steady_clock::time_point now) {
    if (starting_ && !items_.empty() && now - items_.front().queuedAt >= interval_) {
        while (!items_.empty()) forceKey_ = items_.pop().keyframe || forceKey_;
    }
    // A full queue refuses the picture before forceKey_ is consumed, so the request waits for the
    // next push.
    if (items_.full()) return false;
    item.keyframe = std::exchange(forceKey_, false) || item.keyframe;
    item.queuedAt = now;
    items_.push(std::move(item));
    return true;
}

}  // namespace quillon
