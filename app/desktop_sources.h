#pragma once

#include "base/main_loop.h"
#include "model/source_factories.h"
#include "sources/v4l2/v4l2_io.h"
#include "sources/video_devices.h"
#include "sources/windows.h"
#include "sources/x11/screen_share.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillon {

// The choice of a picture by the desktop's own dialog (the ScreenCast portal).
struct PortalChoice {
    bool listed = false;     // offered in the picture list (on a Wayland session)
    std::string busAddress;  // empty: the session bus
    // Main thread: the restore token of the last choice, and where a new one goes.
    std::function<std::string()> loadToken;
    std::function<void(const std::string& token)> saveToken;
};

// Whether the desktop session is a Wayland one, as $XDG_SESSION_TYPE or $WAYLAND_DISPLAY say.
bool isWaylandSession();

// The picture sources of a Linux desktop: the catalogue (the window of a video monitor, the inputs
// of the DeckLink provider, the V4L2 capture devices) followed, on a Wayland session, by the choice
// the desktop's dialog makes, and the displays and windows of the X server (XWayland's there), and
// the factories that start each kind.
class DesktopSources {
public:
    DesktopSources(MainLoop& loop, std::shared_ptr<ScreenCaptureService> screen,
                   std::shared_ptr<V4l2Io> v4l2 = makeLinuxV4l2Io(), PortalChoice portal = {});

    std::vector<VideoSource> catalogue();
    SourceFactories factories();

private:
    MainLoop& loop_;
    std::shared_ptr<ScreenCaptureService> screen_;
    std::shared_ptr<V4l2Io> v4l2_;
    const PortalChoice portal_;
    VideoDevices devices_;
    ScreenShare share_;
};

}  // namespace quillon
