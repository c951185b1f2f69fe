#pragma once

#include <string>

namespace quillon {

// The sentences the screen captures and the share list show, side by side.
namespace ScreenCaptureTexts {

// The Pro Tools Video window.
inline constexpr const char* kProToolsDeviceName = "Pro Tools Video window";
inline constexpr const char* kNoProToolsWindows =
    "Quillon can't see any Pro Tools windows. Is Pro Tools open on this Mac?";
inline constexpr const char* kVideoWindowNotShowing =
    "Pro Tools' Video window isn't showing. Open it with Window › Video (and keep it on screen, "
    "not minimised). Windows seen: ";
inline constexpr const char* kNoVideoWindow =
    "No Pro Tools Video window found. Open it with Window › Video. Windows seen: ";
inline constexpr const char* kVideoWindowLabel = "Pro Tools' Video window";
inline constexpr const char* kUntitled = "untitled";
inline constexpr const char* kNoApplication = "?";
inline constexpr const char* kNotOnScreen = ", not on screen";

inline std::string capturing(const std::string& label) {
    return "Capturing " + label + " · press play in Pro Tools if the picture is still";
}
inline std::string couldNotCapture(const std::string& reason) {
    return "Couldn't capture Pro Tools' Video window: " + reason;
}
inline std::string captureStopped(const std::string& reason) {
    return "Screen capture stopped (" + reason + "). Trying again…";
}

// Sharing a display or a window.
inline constexpr const char* kScreenPrefix = "Screen: ";
inline constexpr const char* kUnnamedScreen = "Screen ";
inline constexpr const char* kWindowPrefix = "Window: ";
inline constexpr const char* kTitleDash = " — ";
inline constexpr const char* kTimes = "×";

inline std::string notThereAnyMore(const std::string& name) {
    return name + " isn't there any more (closed, or unplugged). Choose another Picture.";
}
inline std::string sharing(const std::string& name) { return "Sharing " + name + "…"; }
inline std::string couldNotShare(const std::string& name, const std::string& reason) {
    return "Couldn't share " + name + ": " + reason;
}
inline std::string sharingStopped(const std::string& reason) {
    return "Screen sharing stopped (" + reason + "). Trying again…";
}

// Reasons from the X11 capture, shown inside the sentences above.
inline std::string serverUnreachable(const std::string& display) {
    return "the X server " + display + " can't be reached";
}
inline constexpr const char* kServerGone = "the X server went away";
inline constexpr const char* kWindowClosed = "the window closed";
inline constexpr const char* kDisplayGone = "the display went away";
inline constexpr const char* kNoComposite = "the X server has no Composite extension";
inline constexpr const char* kNoShm = "the X server has no shared memory extension";
inline constexpr const char* kUnsupportedDepth = "the screen's colour depth isn't supported";
inline constexpr const char* kNoSharedMemory = "no shared memory for the picture";

}  // namespace ScreenCaptureTexts
}  // namespace quillon
