/*
 * Holds the user-facing sentences of screen capture and sharing as constants and small builder
 * functions that join fixed text with a name, label or reason. The lower-case reason constants
 * have no full stop, so they read inside the builders' sentences, such as captureStopped or
 * couldNotCapture. The full-sentence constants are shown as they are. Several constants end in
 * "Windows seen: " so that a caller can append a list of window names.
 */
#pragma once

#include <string>

namespace quillon {

// The sentences the screen captures and the share list show, side by side.
namespace ScreenCaptureTexts {

// The video monitors whose window the first picture entry captures: Pro Tools' Video window
// and Xjadeo's.
inline constexpr const char* kProToolsProgram = "Pro Tools";
// Device names of the two video monitors; the first program name is plain, the second set follows
// the same pattern.
inline constexpr const char* kProToolsDeviceName = "Pro Tools Video window";
// Goes into noVideoMonitor as `lookedFor`, so it carries its own article.
inline constexpr const char* kProToolsLookedFor = "a Pro Tools Video window";
// Ends after "Windows seen: ", so the caller appends the names of the windows it found.
inline constexpr const char* kVideoWindowNotShowing =
    "Pro Tools' Video window isn't showing. Open it with Window › Video (and keep it on screen, "
    "not minimised). Windows seen: ";
inline constexpr const char* kNoVideoWindow =
    "No Pro Tools Video window found. Open it with Window › Video. Windows seen: ";
// Passed as `label` to capturing or couldNotCapture.
inline constexpr const char* kVideoWindowLabel = "Pro Tools' Video window";
// Passed as `stillHint` to capturing; lower-case because it follows " · " mid-line.
inline constexpr const char* kProToolsStill = "press play in Pro Tools if the picture is still";

inline constexpr const char* kXjadeoProgram = "Xjadeo";
inline constexpr const char* kXjadeoDeviceName = "Xjadeo video monitor";
inline constexpr const char* kXjadeoLookedFor = "an Xjadeo window";
inline constexpr const char* kXjadeoNotShowing =
    "Xjadeo's window isn't showing. Keep it on screen, not minimised. Windows seen: ";
inline constexpr const char* kXjadeoLabel = "Xjadeo's window";
inline constexpr const char* kXjadeoStill =
    "start playback in the program that drives Xjadeo if the picture is still";

// Stands in for a window that has no title.
inline constexpr const char* kUntitled = "untitled";
// Starts with a comma and a space, so it reads as a trailing clause after a name.
inline constexpr const char* kNotOnScreen = ", not on screen";

// `lookedFor`: "a Pro Tools Video window or an Xjadeo window"; `programs`: "Pro Tools or Xjadeo".
inline std::string noVideoMonitor(const std::string& lookedFor, const std::string& programs) {
    // With lookedFor "an X window" and programs "X", the result reads "… can't see an X window. Is
    // X open on this computer?".
    return "Quillon can't see " + lookedFor + ". Is " + programs + " open on this computer?";
}
inline std::string capturing(const std::string& label, const std::string& stillHint) {
    // For example capturing("the window", "hint") gives "Capturing the window · hint".
    return "Capturing " + label + " · " + stillHint;
}
inline std::string couldNotCapture(const std::string& label, const std::string& reason) {
    return "Couldn't capture " + label + ": " + reason;
}
inline std::string captureStopped(const std::string& reason) {
    // The reason sits inside the parentheses, so it should be one of the lower-case reasons
    // without a full stop.
    return "Screen capture stopped (" + reason + "). Trying again…";
}

// Sharing a display or a window.
inline constexpr const char* kScreenPrefix = "Screen: ";
// Its trailing space takes the 1-based position the share list appends, giving for example
// "Screen: Screen 2 (1920×1080)".
inline constexpr const char* kUnnamedScreen = "Screen ";
inline constexpr const char* kWindowPrefix = "Window: ";
// Sits between an application's name and a window title in the share list.
inline constexpr const char* kTitleDash = " — ";
// Sits between width and height in a display's entry, as in "1920×1080".
inline constexpr const char* kTimes = "×";

inline std::string notThereAnyMore(const std::string& name) {
    // `name` is the list's display or window name, so the sentence names exactly what was chosen.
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
    // `display` is inserted as given, so an empty name leaves two spaces in the sentence.
    return "the X server " + display + " can't be reached";
}
// These reasons are lower-case with no full stop; captureStopped(kServerGone) gives "Screen
// capture stopped (the X server went away). Trying again…".
inline constexpr const char* kServerGone = "the X server went away";
inline constexpr const char* kWindowClosed = "the window closed";
inline constexpr const char* kDisplayGone = "the display went away";
inline constexpr const char* kNoComposite = "the X server has no Composite extension";
inline constexpr const char* kNoShm = "the X server has no shared memory extension";
inline constexpr const char* kUnsupportedDepth = "the screen's colour depth isn't supported";
inline constexpr const char* kNoSharedMemory = "no shared memory for the picture";

// Sharing what the desktop's own dialog picks (the ScreenCast portal and PipeWire).
inline constexpr const char* kPortalChoiceName = "a window or display (the desktop asks)";
// The portal texts from here on are complete sentences, shown alone rather than inside another
// sentence.
inline constexpr const char* kAskingDesktop =
    "Waiting for your choice in the desktop's sharing dialog…";
inline constexpr const char* kNoPortal =
    "This desktop offers no screen sharing to programs (no xdg-desktop-portal answers). Choose "
    "another Picture.";
inline constexpr const char* kNoScreenCast =
    "This desktop's portal can't share screens or windows. Choose another Picture.";
inline constexpr const char* kPortalCancelled =
    "Sharing was cancelled in the desktop's dialog. Choose the Picture again to pick what to share.";
inline constexpr const char* kPortalRefused =
    "The desktop didn't share a window or display. Choose the Picture again to try again.";
inline constexpr const char* kPortalClosed =
    "The desktop stopped the sharing. Choose the Picture again to share again.";
inline std::string portalFailed(const std::string& reason) {
    // `reason` goes into parentheses in the middle of the sentence, so it takes the same
    // lower-case form as the other reasons.
    return "Couldn't ask the desktop for a window or display (" + reason +
           "). Choose the Picture again to try again.";
}

// Reasons from PipeWire, shown inside the sentences above.
inline constexpr const char* kNoPipeWire = "PipeWire can't be reached";
// Like the X11 reasons, these go into captureStopped, sharingStopped, couldNotCapture or
// couldNotShare.
inline constexpr const char* kPipeWireGone = "PipeWire went away";
inline constexpr const char* kSharedPictureEnded = "the desktop's picture ended";
inline constexpr const char* kNeverNegotiated = "the desktop's picture never started";
inline constexpr const char* kUnsupportedFormat =
    "the desktop sends its picture in a format Quillon can't take";

}  // namespace ScreenCaptureTexts
}  // namespace quillon
