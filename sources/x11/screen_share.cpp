#include "screen_share.h"

#include "base/app_error.h"
#include "sources/screen_share_list.h"

#include <optional>

namespace quillon {

ScreenShare::ScreenShare(std::shared_ptr<ScreenCaptureService> service)
    : service_(std::move(service)) {}

ScreenShare::~ScreenShare() { queue_.stop(); }

std::vector<VideoSource> ScreenShare::sources() {
    std::lock_guard guard(lock_);
    if (!refreshing_) {
        refreshing_ = true;
        queue_.async([this] { refresh(); });
    }
    return cached_;
}

const VideoMonitor* ScreenShare::videoMonitor() {
    std::lock_guard guard(lock_);
    return monitor_;
}

void ScreenShare::refresh() {
    std::vector<VideoSource> list;
    std::optional<const VideoMonitor*> monitor;
    try {
        // Windows off screen too: a hidden Pro Tools window titled Video is still its picture.
        const ShareableContent content = service_->shareableContent(false);
        list = ScreenShareList::build(content, service_->ownProcessID());
        monitor = VideoMonitors::search(content.windows).monitor;
    } catch (const AppError&) {
        // A failed refresh is an empty one: what the last good one found stays.
    }
    std::lock_guard guard(lock_);
    if (!list.empty() || cached_.empty()) cached_ = std::move(list);
    if (monitor) monitor_ = *monitor;
    refreshing_ = false;
}

}  // namespace quillon
