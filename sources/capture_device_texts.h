#pragma once

#include <string>

namespace quillon {

// The sentences of the capture devices and the DeckLink input, side by side.
namespace CaptureDeviceTexts {

inline constexpr const char* kNotFound =
    "Can't find that video source. Is the capture card plugged in?";
inline constexpr const char* kSetupFailed = "Couldn't set up video capture.";
inline std::string refused(const std::string& name) {
    return "The system won't let Quillon use " + name + ".";
}
// The device node would not open for a reason other than access; the system's own words.
inline std::string openFailed(const std::string& name, const std::string& reason) {
    return "Couldn't open " + name + ": " + reason + ".";
}

// DeckLink.
inline constexpr const char* kDeckLinkNotConnected = "That Blackmagic device isn't connected.";
inline constexpr const char* kDeckLinkCannotCapture = "This Blackmagic device can't capture video.";
inline constexpr const char* kDeckLinkBusy =
    "Couldn't start capture. Is another app (like Media Express or Pro Tools) using this device's "
    "input?";
inline constexpr const char* kDeckLinkCannotStart =
    "Couldn't start capturing from the Blackmagic device.";
inline constexpr const char* kNoSignal = "no signal";
inline std::string deckLinkMissing(const std::string& deviceName) {
    return deviceName + " isn't connected (or Blackmagic Desktop Video isn't installed).";
}
inline std::string deckLinkNoSignal(const std::string& deviceName) {
    return "No signal on " + deviceName + "'s input. Check Pro Tools' video output and the cable.";
}
inline std::string deckLinkInput(const std::string& deviceName, const std::string& line) {
    return deviceName + " input: " + line;
}
inline std::string warning(const std::string& problem) { return "\u26a0 " + problem; }

}  // namespace CaptureDeviceTexts

}  // namespace quillon
