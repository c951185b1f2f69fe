#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quillon {

// One ScreenCast session of the desktop's portal (xdg-desktop-portal over D-Bus): it asks for one
// monitor or window with the cursor drawn in, offers the restore token of an earlier choice (so
// the desktop need not ask again) and asks to be remembered, then opens the PipeWire remote of
// the chosen picture. Everything happens on a thread of its own, so nobody waits for the user's
// dialog; the outcome arrives through the handlers on that thread.
class PortalSession {
public:
    struct Started {
        int fd = -1;        // the PipeWire remote; the handler owns it
        uint32_t node = 0;  // the picture's node on that remote
        std::string restoreToken;  // empty when the portal gave none
    };
    struct Handlers {
        std::function<void(Started)> started;
        // The session failed or the desktop closed it, in one sentence for the user. Last call.
        std::function<void(const std::string& sentence)> ended;
    };

    static constexpr const char* kThreadLabel = "quillon.portal";

    // `busAddress` empty: the session bus.
    PortalSession(std::string busAddress, std::string restoreToken, Handlers handlers);
    // Closes the dialog or the session and ends the thread. Never from a handler.
    ~PortalSession();

    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    struct Flow;

private:
    std::shared_ptr<Flow> flow_;
    std::thread thread_;
};

}  // namespace quillon
