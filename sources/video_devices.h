#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sources/video_monitors.h"
#include "sources/video_source.h"

namespace quillon {

// A capture device as the platform's discovery lists it.
struct CaptureDeviceInfo {
    std::string uniqueID;
    std::string localizedName;

    bool operator==(const CaptureDeviceInfo&) const = default;
};

// The catalogue of picture sources other than displays and windows. What it lists comes from two
// providers that the program wires to the DeckLink wrapper and the capture-device discovery; an
// unset provider lists nothing.
class VideoDevices {
  public:
    // The first entry: the window of a video monitor (Pro Tools, Xjadeo), named for the one seen.
    // Its identifier stays the one it had when Pro Tools was the only monitor, so stored choices
    // keep their meaning.
    static constexpr const char* kProToolsVideoID = "screen:protools-video";
    static constexpr const char* kProToolsVideoName = "Pro Tools Video window (screen capture)";
    static constexpr const char* kXjadeoVideoName = "Xjadeo video monitor (screen capture)";
    static constexpr const char* kDeckLinkPrefix = "decklink-in:";
    static constexpr const char* kDeckLinkSuffix = " (Blackmagic input)";

    struct Providers {
        // Display names of the DeckLink inputs, in the wrapper's order.
        std::function<std::vector<std::string>()> deckLinkInputs;
        // Video capture devices, in the discovery's order.
        std::function<std::vector<CaptureDeviceInfo>()> captureDevices;
        // The video monitor whose window was seen last, or null.
        std::function<const VideoMonitor*()> videoMonitor;
    };

    explicit VideoDevices(Providers providers = {}) : providers_(std::move(providers)) {}

    // The video monitor's window first (named for Pro Tools while none is seen), then the
    // DeckLink inputs, then cameras().
    std::vector<VideoSource> all() const;
    std::vector<VideoSource> cameras() const;

  private:
    Providers providers_;
};

}  // namespace quillon
