#pragma once

#include "sources/video_frame_source.h"

#include <functional>
#include <memory>
#include <string>

namespace quillon {

// What a capture device's node lets us do: it opens (authorised) or refuses us (EACCES).
enum class CameraAccess { authorized, denied };

// How the model makes each kind of picture source. A kind whose factory is unset cannot be
// started; its identifiers are then not in the catalogue either.
struct SourceFactories {
    // The window of a video monitor (Pro Tools, Xjadeo).
    std::function<std::shared_ptr<VideoFrameSource>()> videoMonitor;
    std::function<std::shared_ptr<VideoFrameSource>(const std::string& id, const std::string& name)> share;
    std::function<std::shared_ptr<VideoFrameSource>(const std::string& deviceName)> deckLink;
    std::function<CameraAccess(const std::string& uniqueID)> cameraAccess;
    // Throws AppError when the device cannot be opened.
    std::function<std::shared_ptr<VideoFrameSource>(const std::string& uniqueID)> captureDevice;
};

}  // namespace quillon
