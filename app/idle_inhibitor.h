#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QString>

namespace quillon {

// Keeps the desktop from idling into sleep or a screen saver while the program runs, so the
// sender is never throttled: the freedesktop screen saver's inhibit on the session bus, or
// login1's idle inhibitor on the system bus, whichever answers. Best effort: with neither, the
// program runs without. Held until the program ends.
class IdleInhibitor {
public:
    static constexpr const char* kReason = "Sending the picture over the network";
    static constexpr const char* kWho = "Quillon";

    enum class Through { nothing, screenSaver, login1 };

    IdleInhibitor(QDBusConnection session, QDBusConnection system);

    Through through() const { return through_; }

private:
    bool inhibitScreenSaver(QDBusConnection& bus);
    bool inhibitLogin1(QDBusConnection& bus);

    Through through_ = Through::nothing;
    uint32_t cookie_ = 0;               // from the screen saver; it ends with our connection
    QDBusUnixFileDescriptor inhibitor_; // from login1; it ends when the descriptor closes
};

}  // namespace quillon
