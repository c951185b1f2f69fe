#pragma once

#include <string>

// What the receiver server tells the user.
namespace quillon::serverTexts {

inline std::string couldNotOpen(const std::string& error) {
    return "Couldn't open the network (" + error + ").";
}

inline std::string couldNotAnnounce(const std::string& error) {
    return "Couldn't announce on the network (" + error + ").";
}

}  // namespace quillon::serverTexts
