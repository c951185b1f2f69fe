#include "frame_counter.h"

#include "base/host_time.h"

namespace quillon {

void FrameCounter::note(const PixelBuffer& picture, uint64_t host) {
    note(picture, host, HostTime::nowSeconds());
}

void FrameCounter::note(const PixelBuffer& picture, uint64_t host, double arrivalSeconds) {
    std::lock_guard guard(lock_);
    ++frames_;
    width_ = picture.width();
    height_ = picture.height();
    lastHost_ = host;
    recent_.push_back(arrivalSeconds);
    // Exactly kWindowSeconds old still counts.
    while (!recent_.empty() && arrivalSeconds - recent_.front() > kWindowSeconds) {
        recent_.pop_front();
    }
}

Stats FrameCounter::stats() const {
    std::lock_guard guard(lock_);
    Stats stats;
    stats.width = width_;
    stats.height = height_;
    stats.frames = frames_;
    stats.lastHost = lastHost_;
    // Trimmed only when a picture arrives: during a pause the last rate stays.
    if (recent_.size() >= 2 && recent_.front() < recent_.back()) {
        stats.fps = double(recent_.size() - 1) / (recent_.back() - recent_.front());
    }
    return stats;
}

}  // namespace quillon
