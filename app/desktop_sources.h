#pragma once

#include "base/main_loop.h"
#include "model/source_factories.h"
#include "sources/screen_share.h"
#include "sources/v4l2_io.h"
#include "sources/video_devices.h"
#include "sources/windows.h"

#include <functional>
#include <memory>
#include <vector>

namespace quillon {

// The picture sources of a Linux desktop: the catalogue (the Pro Tools Video window, the inputs of
// the DeckLink provider, the V4L2 capture devices) followed by the displays and windows of the X
// server, and the factories that start each kind.
class DesktopSources {
public:
    DesktopSources(MainLoop& loop, std::shared_ptr<ScreenCaptureService> screen,
                   std::shared_ptr<V4l2Io> v4l2 = makeLinuxV4l2Io());

    std::vector<VideoSource> catalogue();
    SourceFactories factories();

private:
    MainLoop& loop_;
    std::shared_ptr<ScreenCaptureService> screen_;
    std::shared_ptr<V4l2Io> v4l2_;
    VideoDevices devices_;
    ScreenShare share_;
};

}  // namespace quillon
