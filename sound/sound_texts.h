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

// A JACK program's sound, taken through PipeWire; `status` is a negative errno value.
inline std::string jackSoundError(int status) {
    return "Couldn't take the JACK program's sound (PipeWire error " + std::to_string(status) + ").";
}
inline constexpr const char* kJackNotPlaying =
    "That JACK program plays into no sound output now. Connect it to one, or choose it again.";

}  // namespace quillon::SoundTexts
