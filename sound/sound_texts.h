#pragma once

#include <string>

// The sentences the sound sources show to the user, kept together so they can be read side by
// side.
namespace quillon::SoundTexts {

inline constexpr const char* kWebContentName = "Safari and web pages";

// "PulseAudio error -3 while trying to start capture": no full stop, the action ends the line.
inline std::string serverError(int status, const std::string& action) {
    return "PulseAudio error " + std::to_string(status) + " while trying to " + action;
}

inline std::string appsSoundError(int status) {
    return "Couldn't take the apps' sound (PulseAudio error " + std::to_string(status) + ").";
}

inline constexpr const char* kNoOutputToFollow = "This Mac has no sound output to follow.";

}  // namespace quillon::SoundTexts
