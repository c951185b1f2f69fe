#include "screen_share.h"

#include "base/app_error.h"
#include "sources/screen_share_list.h"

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

void ScreenShare::refresh() {
    std::vector<VideoSource> list;
    try {
        list = ScreenShareList::build(service_->shareableContent(true), service_->ownProcessID());
    } catch (const AppError&) {
        // A failed refresh is an empty one: the list of the last good one stays.
    }
    std::lock_guard guard(lock_);
    if (!list.empty() || cached_.empty()) cached_ = std::move(list);
    refreshing_ = false;
}

}  // namespace quillon
