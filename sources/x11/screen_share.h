#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/serial_queue.h"
#include "sources/video_monitors.h"
#include "sources/video_source.h"
#include "sources/windows.h"

namespace quillon {

// The displays and windows the picture menu offers, and which video monitor's window is among
// the windows. Both are found in the background and answered from a cache, so a reader never
// waits for the window system.
class ScreenShare {
public:
    static constexpr const char* kQueueLabel = "quillon.sharelist";

    explicit ScreenShare(std::shared_ptr<ScreenCaptureService> service);
    ~ScreenShare();

    ScreenShare(const ScreenShare&) = delete;
    ScreenShare& operator=(const ScreenShare&) = delete;

    // Any thread. Starts a refresh unless one is running and returns the list of the last one:
    // empty on the first read, and never emptied again by a refresh that finds nothing.
    std::vector<VideoSource> sources();
    // Any thread. The video monitor whose window the last refresh saw, or null.
    const VideoMonitor* videoMonitor();

private:
    void refresh();

    const std::shared_ptr<ScreenCaptureService> service_;
    std::mutex lock_;  // guards cached_, monitor_ and refreshing_
    std::vector<VideoSource> cached_;
    const VideoMonitor* monitor_ = nullptr;
    bool refreshing_ = false;
    SerialQueue queue_{kQueueLabel};  // last, so it stops before the fields it uses go
};

}  // namespace quillon
