/*
 * Gathers the desktop's picture sources and builds the factories that start them. catalogue()
 * returns the device lists first, then the portal entry when the session is Wayland, then the
 * screens and windows known to ScreenShare. factories() returns lambdas, and those for the video
 * monitor and screen sharing capture this, so this object must outlive them. The V4L2 lambdas keep
 * their own copy of the shared V4L2 access.
 */
#include "desktop_sources.h"

#include <cstdlib>
#include <string_view>

#include "sources/decklink/decklink_input_capture.h"
#include "sources/screen_capture_texts.h"
#include "sources/screen_share_list.h"
#include "sources/v4l2/v4l2_devices.h"
#include "sources/v4l2/video_capture.h"
#include "sources/wayland/portal_share_capture.h"
#include "sources/x11/screen_share_capture.h"
#include "sources/x11/screen_window_capture.h"

namespace quillon {

// An unset variable comes back null and counts as no; WAYLAND_DISPLAY counts only when it is
// non-empty.
bool isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return (type && std::string_view(type) == "wayland") || (display && *display);
}

// screen_ copies `screen` before share_ moves from it. The devices_ lambda reads share_ only when
// it is called, not while the object is being built.
DesktopSources::DesktopSources(MainLoop& loop, std::shared_ptr<ScreenCaptureService> screen,
                               std::shared_ptr<V4l2Io> v4l2, PortalChoice portal)
    : loop_(loop),
      screen_(screen),
      v4l2_(v4l2),
      portal_(std::move(portal)),
      devices_({DeckLinkInputCapture::devices, [v4l2] { return v4l2Cameras(*v4l2); },
                [this] { return share_.videoMonitor(); }}),
      share_(std::move(screen)) {}

std::vector<VideoSource> DesktopSources::catalogue() {
    auto list = devices_.all();
    // Listed without asking the portal anything: no session exists until it is the picture.
    if (portal_.listed) list.push_back({ScreenShareList::kPortalID, ScreenCaptureTexts::kPortalChoiceName});
    // Shared screens and windows always come after the devices and the portal entry.
    const auto shared = share_.sources();
    list.insert(list.end(), shared.begin(), shared.end());
    return list;
}

SourceFactories DesktopSources::factories() {
    SourceFactories make;
    make.videoMonitor = [this] { return ScreenWindowCapture::make(loop_, screen_); };
    make.share = [this](const std::string& id, const std::string& name) -> std::shared_ptr<VideoFrameSource> {
        // The portal ID starts a portal session with the stored restore token. Without a loadToken
        // callback, the token is empty.
        if (id == ScreenShareList::kPortalID) {
            return PortalShareCapture::make(
                name, loop_,
                {portal_.busAddress, portal_.loadToken ? portal_.loadToken() : std::string(),
                 portal_.saveToken});
        }
        return ScreenShareCapture::make(id, name, loop_, screen_);
    };
    make.deckLink = [](const std::string& deviceName) {
        return std::make_shared<DeckLinkInputCapture>(deviceName);
    };
    // A node that refuses to open to us is what "access denied" means here.
    make.cameraAccess = [v4l2 = v4l2_](const std::string& uniqueID) {
        const auto node = findV4l2Node(*v4l2, uniqueID);
        // Only a node that is found and marked inaccessible is denied; an unknown ID counts as
        // authorized.
        return node && !node->accessible ? CameraAccess::denied : CameraAccess::authorized;
    };
    make.captureDevice = [v4l2 = v4l2_](const std::string& uniqueID) {
        return VideoCapture::make(v4l2, uniqueID);
    };
    return make;
}

}  // namespace quillon
