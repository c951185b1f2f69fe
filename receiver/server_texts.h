/*
 * Lines the receiver server shows the user: errors for when the network cannot be opened or
 * announcing on it fails, and a fixed line for when the Avahi daemon is not running.
 */
#pragma once

#include <string>

// What the receiver server tells the user.
namespace quillon::serverTexts {

inline std::string couldNotOpen(const std::string& error) {
    return "Couldn't open the network (" + error + ").";
}

inline constexpr const char* kNoAvahiDaemon =
    "Macs can't find this computer because the Avahi daemon isn't running; start it with "
    "\"sudo systemctl start avahi-daemon\" and Quillon announces itself at once.";

inline std::string couldNotAnnounce(const std::string& error) {
    return "Couldn't announce on the network (" + error + ").";
}

}  // namespace quillon::serverTexts
