#pragma once

#include <gio/gio.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quillon {

// The control side of the test run's portal backend (quillon-test-portal): what the next dialog
// answers, which format the next picture has, the desktop ending its sessions, and how often it
// asked or restored.
class TestPortal {
public:
    struct Counts {
        uint32_t asked = 0;
        uint32_t restored = 0;
        uint32_t open = 0;
    };

    // The bus of the test run's portal, or empty when the run has none.
    static std::string busAddress() {
        const char* address = std::getenv("QUILLON_TEST_PORTAL_BUS");
        return address ? address : "";
    }

    TestPortal() {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            busAddress().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus_) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("the portal's bus: " + message);
        }
    }
    ~TestPortal() { g_object_unref(bus_); }

    void answer(uint32_t code) { call("Answer", g_variant_new("(u)", code)); }
    void setFormat(const std::string& format) { call("SetFormat", g_variant_new("(s)", format.c_str())); }
    void closeSessions() { call("CloseSessions", nullptr); }
    Counts counts() {
        GVariant* reply = call("Counts", nullptr);
        Counts counts;
        g_variant_get(reply, "(uuu)", &counts.asked, &counts.restored, &counts.open);
        g_variant_unref(reply);
        return counts;
    }

private:
    GVariant* call(const char* method, GVariant* parameters) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.impl.portal.desktop.quillontest", "/org/freedesktop/portal/desktop",
            "org.quillon.TestPortal", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
            nullptr, &error);
        if (!reply) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error(std::string("quillon-test-portal ") + method + ": " + message);
        }
        return reply;
    }

    GDBusConnection* bus_ = nullptr;
};

}  // namespace quillon
