/*
 * Asks D-Bus to keep the desktop from idling. It tries the screen saver's Inhibit on the session
 * bus first, and login1's idle inhibitor on the system bus only if that fails. through_ records
 * which one held, and stays nothing when neither answered. Each call blocks for at most kCallMs,
 * so startup waits at most about six seconds when both buses stall.
 */
#include "idle_inhibitor.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace quillon {

namespace {
constexpr int kCallMs = 3000;
}  // namespace

IdleInhibitor::IdleInhibitor(QDBusConnection session, QDBusConnection system) {
    if (inhibitScreenSaver(session)) {
        through_ = Through::screenSaver;
    } else if (inhibitLogin1(system)) {
        through_ = Through::login1;
    }
}

bool IdleInhibitor::inhibitScreenSaver(QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                       "org.freedesktop.ScreenSaver", "Inhibit");
    call << QString(kWho) << QString(kReason);
    const QDBusReply<uint32_t> reply = bus.call(call, QDBus::Block, kCallMs);
    // A timeout or an error reply makes the reply invalid, and the caller then falls back to
    // login1.
    if (!reply.isValid()) return false;
    cookie_ = reply.value();
    return true;
}

bool IdleInhibitor::inhibitLogin1(QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    // login1's arguments are what to inhibit, who, why and the mode; "block" holds idling off
    // until the descriptor closes.
    call << QString("idle") << QString(kWho) << QString(kReason) << QString("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kCallMs);
    // A valid reply can still carry an invalid descriptor, and that counts as failure too.
    if (!reply.isValid() || !reply.value().isValid()) return false;
    inhibitor_ = reply.value();
    return true;
}

}  // namespace quillon
