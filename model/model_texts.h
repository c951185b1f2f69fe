#pragma once

// The sentences and names the model shows to the user, kept together so they can be read side
// by side.
#include <string>

namespace quillon::ModelTexts {

inline constexpr const char* kNoPictureSource = "No picture source found. Plug in a capture card.";
inline constexpr const char* kCameraDenied =
    "Video access is off for Quillon. Add your user to the video group, then log in again.";
// The name of a chosen display or window that is no longer listed.
inline constexpr const char* kTheScreen = "the screen";
inline constexpr const char* kWaitingForPicture = "Waiting for a picture from ";

inline constexpr const char* kSecretsInFile =
    "No keyring answered, so Quillon keeps its secrets in a file only you can read.";

// The note after the window was hidden: seconds, pictures a second, then the source's name.
inline constexpr const char* kHiddenNoteFormat = "While hidden (%.0f s): %.1f pictures a second from ";
inline constexpr const char* kHiddenNoteStopped = " \u26A0 it stopped";

inline constexpr const char* kNoAppleTVLink =
    "Can't send to Apple TVs on this Mac (the network wouldn't open).";
inline std::string couldNotSendTo(const std::string& name, const std::string& host) {
    return "Couldn't send to " + name + " (" + host + ").";
}
inline std::string wasForgotten(const std::string& name) {
    return name + " was forgotten: quit and reopen Quillon to send to it again.";
}

// The sound choice that sends no sound; its id and its name are the same word.
inline constexpr const char* kNoSound = "None";

// The sound choices and the sound status line.
inline constexpr const char* kEveryApp = "Every app on this Mac";
inline constexpr const char* kAppPrefix = "App: ";
inline constexpr const char* kPlaying = "  \u25b6\ufe0e";
inline constexpr const char* kNotOpen = " (not open)";
inline constexpr const char* kCantFind = "Can't find ";
inline constexpr const char* kAppNotOpen = "That app isn't open.";
inline constexpr const char* kStereo = "stereo";
inline constexpr const char* kChannel = " channel";
inline constexpr const char* kSeparator = " \u00b7 ";
inline constexpr const char* kKilohertz = " kHz";

}  // namespace quillon::ModelTexts
