#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/pixel_buffer.h"

namespace quillon {

// The two callbacks of a picture source. They are swapped and read under one lock, and called
// only after it is released, so a callback may set, clear or stop its own source. A delivery
// that begins after `clear()` returned calls nothing.
class FrameCallbacks {
  public:
    using FrameCallback = std::function<void(const PixelBufferRef& picture, uint64_t host)>;
    using PreviewCallback = std::function<void(const PixelBufferRef& picture)>;

    void setOnFrame(FrameCallback callback);
    void setOnPreview(PreviewCallback callback);
    void clear();

    // On the source's delivery queue: onPreview first, then onFrame, each if set.
    void deliver(const PixelBufferRef& picture, uint64_t host) const;

  private:
    // Held by shared_ptr so a delivery takes them with a counted copy, never a closure copy.
    mutable std::mutex lock_;  // guards onFrame_ and onPreview_
    std::shared_ptr<const FrameCallback> onFrame_;
    std::shared_ptr<const PreviewCallback> onPreview_;
};

}  // namespace quillon
