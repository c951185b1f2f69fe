#pragma once

#include "base/pixel_buffer.h"
#include "base/serial_queue.h"
#include "encode/preview_view.h"

#include <memory>
#include <mutex>

namespace quillon {

// Hands the newest picture to the preview on its own queue, so a slow view never holds up
// capture: a picture offered while another is being shown replaces any older waiting one, and
// nothing is kept or scheduled while the window cannot be seen.
class PreviewFeed {
public:
    static constexpr const char* kQueueLabel = "quillon.preview";

    explicit PreviewFeed(std::shared_ptr<PreviewView> view);
    ~PreviewFeed();

    PreviewFeed(const PreviewFeed&) = delete;
    PreviewFeed& operator=(const PreviewFeed&) = delete;

    // Any thread. Allocates nothing.
    void offer(const PixelBufferRef& picture);
    // Main thread. While not shown, offers are dropped, and hiding drops the waiting picture.
    void setShown(bool shown);
    bool shown() const;

private:
    void drain();

    const std::shared_ptr<PreviewView> view_;
    mutable std::mutex lock_;  // guards pending_, busy_ and shown_
    PixelBufferRef pending_;
    bool busy_ = false;
    bool shown_ = true;
    SerialQueue queue_;  // last, so it stops before the fields its work uses go
};

}  // namespace quillon
