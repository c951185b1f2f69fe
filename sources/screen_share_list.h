#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sources/video_source.h"
#include "sources/windows.h"

namespace quillon {

// The rules of the share list and of the shared picture's size, on plain records.
struct ScreenShareList {
    static constexpr const char* kDisplayPrefix = "share:display:";
    static constexpr const char* kWindowPrefix = "share:window:";
    // What the desktop's own dialog picks, on a Wayland session.
    static constexpr const char* kPortalID = "share:portal";
    // Smaller windows are palettes and dialogs, not worth sending.
    static constexpr int32_t kMinimumWidth = 300;
    static constexpr int32_t kMinimumHeight = 200;
    static constexpr size_t kTitleCharacters = 50;
    static constexpr int kLongestSide = 1920;

    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };

    // The displays in the given order, then the ordinary windows of other programs on screen,
    // sorted by application name; a window that names no application is listed, and sorted, by
    // its title, and one without either is left out.
    static std::vector<VideoSource> build(const ShareableContent& content, int32_t ownProcessID);

    // The even pixel size a picture of `width` x `height` is sent at: never enlarged, the longer
    // side at most 1920; 1920 x 1080 when either side is not positive.
    static Size fit(double width, double height);
};

}  // namespace quillon
