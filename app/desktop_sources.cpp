#include "desktop_sources.h"

#include "sources/screen_share_capture.h"
#include "sources/screen_window_capture.h"

namespace quillon {

DesktopSources::DesktopSources(MainLoop& loop, std::shared_ptr<ScreenCaptureService> screen)
    : loop_(loop), screen_(screen), share_(std::move(screen)) {}

std::vector<VideoSource> DesktopSources::catalogue() {
    auto list = devices_.all();
    const auto shared = share_.sources();
    list.insert(list.end(), shared.begin(), shared.end());
    return list;
}

SourceFactories DesktopSources::factories() {
    SourceFactories make;
    make.proToolsWindow = [this] { return ScreenWindowCapture::make(loop_, screen_); };
    make.share = [this](const std::string& id, const std::string& name) {
        return ScreenShareCapture::make(id, name, loop_, screen_);
    };
    return make;
}

}  // namespace quillon
