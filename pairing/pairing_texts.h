#pragma once

#include <string>

// The sentences a pairing attempt ends with, kept together so they can be read side by side.
namespace quillon::PairingTexts {

inline std::string unreachable(const std::string& name) {
    return "Couldn't reach " + name + ". Is it still on its connect screen?";
}
inline std::string connectionFailed(const std::string& name, const std::string& error) {
    return "Couldn't reach " + name + " (" + error + ").";
}
inline constexpr const char* kUnexpectedAnswer =
    "It didn't answer as expected. Update Baravel Viewer on it?";
inline constexpr const char* kNotPairedBefore =
    "It isn't the device paired before. Pair it again with its number.";
inline constexpr const char* kCouldNotLock = "Couldn't lock the password.";
inline constexpr const char* kNotAccepted = "It didn't accept the connection.";
inline constexpr const char* kThreeWrongNumbers =
    "The number didn't match three times. Try again from the start.";

}  // namespace quillon::PairingTexts
