#pragma once

// The sentences and names the model shows to the user, kept together so they can be read side
// by side.
namespace quillon::ModelTexts {

inline constexpr const char* kNoPictureSource = "No picture source found. Plug in a capture card.";

// The sound choice that sends no sound; its id and its name are the same word.
inline constexpr const char* kNoSound = "None";

}  // namespace quillon::ModelTexts
