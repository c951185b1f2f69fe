/*
 * Holds the sentences the set-top-box stream shows the user: two fixed ones, and two built around
 * the number that caused the failure.
 */
#pragma once

#include <cstdint>
#include <string>

// What the set-top-box stream tells the user.
namespace quillon::appleTVTexts {

inline constexpr const char* kNoSocket = "Could not create network socket";
inline constexpr const char* kNoStreamKey = "Could not make a key for the Apple TV stream";

inline std::string opusNeeds48kHz(uint32_t rate) {
    // For example, a 44100 Hz stream gives "(this one is 44100 Hz)".
    return "Opus needs a 48 kHz stream (this one is " + std::to_string(rate) +
           " Hz). Set Pro Tools to 48 kHz, or leave out --opus.";
}

inline std::string couldNotStartOpus(int error) {
    return "Could not start the Opus encoder (error " + std::to_string(error) + ")";
}

}  // namespace quillon::appleTVTexts
