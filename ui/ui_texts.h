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
// Begins with a space because it is appended straight after a number.
inline constexpr const char* kMbpsSuffix = " Mbps";
// Two adjacent literals, which the compiler joins into one string.
inline constexpr const char* kQualityTip =
    "How much the picture is compressed on its way over the network. 20 is close to the original "
    "on a wired network.";

// deviceTitle falls back to kNothingFound when the device list is empty, and to kChoose when it
// has entries but none matches the chosen id.
inline constexpr const char* kChoose = "Choose\u2026";
inline constexpr const char* kNothingFound = "Nothing found";

inline constexpr const char* kWaitingForDestination = "Waiting for a destination";
inline constexpr const char* kHide = "Hide";
inline constexpr const char* kHideTip =
    "Hide this window: the picture and sound keep going out (to Baravel, Receivers and Apple TVs). "
    "Click Quillon in the Dock to bring it back.";

// instructions() joins these in order: kInstructionsStart, the network name, kInstructionsPicture,
// then kInstructionsSound only when the sound input is not "None", then kInstructionsViewers and
// kInstructionsNetwork. The spaces at the ends of the pieces are what separate the words.
inline constexpr const char* kInstructionsStart = "On the other Mac, choose \U0001F310 ";
inline constexpr const char* kInstructionsPicture = " as the picture";
inline constexpr const char* kInstructionsSound = " (and the sound)";
inline constexpr const char* kInstructionsViewers = " in Baravel, Halvard or Mirrin; or click an Apple TV above.";
inline constexpr const char* kInstructionsNetwork = " Both Macs need to be on the same network (wired is best).";
inline constexpr const char* kWarningSign = "\u26A0";

// The set-top-box row; "%1" stands for the box's name.
inline constexpr const char* kWatchingTip =
    "%1 is receiving straight from this Mac. To stop, press Menu (Back) on the Apple TV.";
inline constexpr const char* kRememberedTip =
    "Remembered: on %1, open Baravel and choose Watch, and it gets this Mac's picture and sound (no number).";
inline constexpr const char* kWatching = "watching";
inline constexpr const char* kOnConnectScreen = "on its connect screen";
inline constexpr const char* kChooseWatch = "choose Watch on it";
inline constexpr const char* kNotWatching = "not watching";
inline constexpr const char* kSendToIt = "Send to it";
inline constexpr const char* kPairByNumber = "Pair (number)";
inline constexpr const char* kSendToItTip = "Send to %1 now (no number: it remembers this Mac)";
inline constexpr const char* kPairByNumberTip = "Pair again with the number it shows (or choose Watch on it)";
// A lone symbol. The worded name and tip for forgetting are in the next two constants, each with
// the box's name in %1.
inline constexpr const char* kForget = "\u2715";
inline constexpr const char* kForgetName = "Forget %1";
inline constexpr const char* kForgetTip = "Forget %1: stop sending to it (pairing again needs its number)";
inline constexpr const char* kNewTVTip = "Send to %1: it shows a number; type it here (once: it's remembered after)";
inline constexpr const char* kNoneWaiting = "None waiting. Open Baravel on the Apple TV, on the same network.";

// The pairing sheet.
inline constexpr const char* kTV = "\U0001F4FA";
inline constexpr const char* kTick = "\u2713";
inline constexpr const char* kIsWatching = "%1 is watching.";
inline constexpr const char* kTryAgain = "Try again";
inline constexpr const char* kAsking = "Asking %1\u2026";
inline constexpr const char* kTypeTheNumber = "Type the number showing on %1";
inline constexpr const char* kWrongNumber = "That's not the number. Check the TV and try again.";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kNumberField = "Number";

// Names that screen readers give to pictures without words.
inline constexpr const char* kPreviewName = "Preview";
inline constexpr const char* kPairedName = "Paired";
inline constexpr const char* kBusyName = "Busy";

}  // namespace quillon::UITexts
