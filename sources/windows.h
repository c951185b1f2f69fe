#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "sources/pixel_buffer_copier.h"

namespace quillon {

// A rectangle in pixels of the screen; X11 pixels are the points the window rules speak of.
struct ScreenRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const ScreenRect&) const = default;
};

// One top-level window as the window system lists it.
struct WindowInfo {
    std::string applicationName;  // empty when the window has no owning application
    std::string applicationID;
    std::string title;            // valid UTF-8, possibly empty
    ScreenRect frame;
    bool onScreen = false;
    int32_t layer = 0;  // 0 for ordinary windows; docks, menus, notifications are not 0
    uint32_t number = 0;
    int32_t processID = 0;  // 0 when unknown

    bool operator==(const WindowInfo&) const = default;
};

// One display: a monitor of the screen.
struct DisplayInfo {
    uint32_t number = 0;
    std::string name;  // empty when the system gives none
    ScreenRect frame;

    bool operator==(const DisplayInfo&) const = default;
};

// What can be captured right now. Desktop windows are never listed.
struct ShareableContent {
    std::vector<DisplayInfo> displays;
    std::vector<WindowInfo> windows;
};

// What one capture stream takes pictures of.
struct StreamTarget {
    enum class Kind { display, window };
    Kind kind = Kind::display;
    uint32_t number = 0;
};

struct StreamConfiguration {
    int width = 1920;   // of the delivered picture
    int height = 1080;
    double minimumFrameInterval = 1.0 / 60;
    bool showsCursor = false;
};

// A running capture; destroying it ends the capture. Pictures and the stop notice arrive on the
// queue the stream was started with.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
};

struct StreamHandlers {
    // One captured picture and its capture time in host ticks. The image is valid during the call.
    std::function<void(const BgraImage& image, uint64_t host)> picture;
    // The stream ended by itself (its window closed, its display went away, the server left),
    // with the reason in plain words. Nothing arrives after it.
    std::function<void(const std::string& reason)> stopped;
};

// The screen capture service of the window system. Both operations throw AppError with the
// reason in plain words.
class ScreenCaptureService {
public:
    virtual ~ScreenCaptureService() = default;

    // `onScreenOnly` leaves out windows that are not on screen.
    virtual ShareableContent shareableContent(bool onScreenOnly) = 0;
    virtual std::unique_ptr<CaptureStream> startStream(const StreamTarget& target,
                                                       const StreamConfiguration& configuration,
                                                       SerialQueue& queue,
                                                       StreamHandlers handlers) = 0;
    // This program's process, whose windows the share list leaves out.
    virtual int32_t ownProcessID() const = 0;
};

}  // namespace quillon
