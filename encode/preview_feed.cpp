/*
 * Coalesces offered pictures into one pending slot and drains it on the serial queue, with busy_
 * keeping at most one drain scheduled at a time.
 */
#include "preview_feed.h"

namespace quillon {

PreviewFeed::PreviewFeed(std::shared_ptr<PreviewView> view) : view_(std::move(view)), queue_(kQueueLabel) {}

PreviewFeed::~PreviewFeed() { queue_.stop(); }

void PreviewFeed::offer(const PixelBufferRef& picture) {
    {
        std::lock_guard guard(lock_);
        if (!shown_) return;
        pending_ = picture;
        // A drain already scheduled or running picks up the replaced picture, so nothing more is
        // queued.
        if (busy_) return;
        busy_ = true;
    }
    queue_.async([this] { drain(); });
}

void PreviewFeed::setShown(bool shown) {
    PixelBufferRef dropped;  // handed back to its pool outside the lock
    std::lock_guard guard(lock_);
    shown_ = shown;
    if (!shown) std::swap(dropped, pending_);
}

bool PreviewFeed::shown() const {
    std::lock_guard guard(lock_);
    return shown_;
}

void PreviewFeed::drain() {
    std::unique_lock guard(lock_);
    while (pending_ && shown_) {
        PixelBufferRef picture;
        std::swap(picture, pending_);
        // Shown without the lock, so offers can keep replacing pending_ meanwhile.
        guard.unlock();
        view_->show(picture);
        picture = PixelBufferRef();
        guard.lock();
    }
    // A picture is left here only when hidden; it is released outside the lock.
    PixelBufferRef dropped;
    std::swap(dropped, pending_);
    busy_ = false;
    guard.unlock();
}

}  // namespace quillon
