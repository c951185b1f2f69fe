#pragma once

// The window's own words, kept together so they can be read side by side.
namespace quillon::UITexts {

inline constexpr const char* kTitle = "Quillon 1.2.6";
inline constexpr const char* kBannerFallback = "Baravel";
inline constexpr const char* kBannerTitle = "QUILLON";

inline constexpr const char* kPictureRow = "Picture";
inline constexpr const char* kSoundRow = "Sound";
inline constexpr const char* kQualityRow = "Quality";
inline constexpr const char* kAppleTVRow = "Apple TV";
inline constexpr const char* kMbpsSuffix = " Mbps";
inline constexpr const char* kQualityTip =
    "How much the picture is compressed on its way over the network. 20 is close to the original "
    "on a wired network.";

inline constexpr const char* kChoose = "Choose\u2026";
inline constexpr const char* kNothingFound = "Nothing found";

inline constexpr const char* kWaitingForDestination = "Waiting for a destination";
inline constexpr const char* kHide = "Hide";
inline constexpr const char* kHideTip =
    "Hide this window: the picture and sound keep going out (to Baravel, Receivers and Apple TVs). "
    "Click Quillon in the Dock to bring it back.";

inline constexpr const char* kInstructionsStart = "On the other Mac, choose \U0001F310 ";
inline constexpr const char* kInstructionsPicture = " as the picture";
inline constexpr const char* kInstructionsSound = " (and the sound)";
inline constexpr const char* kInstructionsViewers = " in Baravel, Halvard or Mirrin; or click an Apple TV above.";
inline constexpr const char* kInstructionsNetwork = " Both Macs need to be on the same network (wired is best).";
inline constexpr const char* kWarningSign = "\u26A0";

}  // namespace quillon::UITexts
