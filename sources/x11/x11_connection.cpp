/*
 * Opens an xcb connection under a process-wide lock, turns a failed connect into an AppError
 * naming the display it tried, then walks the setup's screen list to the screen number that
 * xcb_connect reported and keeps that screen.
 */
#include "x11_connection.h"

#include <cstring>
#include <mutex>

#include "base/app_error.h"
#include "sources/screen_capture_texts.h"

namespace quillon {

X11Connection::X11Connection(const std::string& display) {
    int screenNumber = 0;
    {
        // libXau, which xcb_connect reads the authority file with, keeps its file name in a
        // static buffer: two threads connecting at once would race on it.
        static std::mutex connectLock;
        std::lock_guard guard(connectLock);
        // An empty name passes null, so xcb uses $DISPLAY; screenNumber receives the screen part
        // of the name, e.g. 1 for ":0.1".
        connection_.reset(xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber));
    }
    if (!alive()) {
        const char* named = display.empty() ? std::getenv("DISPLAY") : display.c_str();
        throw AppError(ScreenCaptureTexts::serverUnreachable(named ? named : ""));
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
    // Steps screenNumber times and stops early if the list runs out, so a number past the end
    // leaves rem at 0 and throws.
    for (int i = 0; screens.rem > 0 && i < screenNumber; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) throw AppError(ScreenCaptureTexts::kServerGone);
    screen_ = screens.data;
}

xcb_atom_t X11Connection::atom(const char* name) const {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        get(), xcb_intern_atom(get(), 0, uint16_t(std::strlen(name)), name), nullptr));
    // A failed request gives a null reply.
    return reply ? reply->atom : XCB_ATOM_NONE;
}

bool X11Connection::has(xcb_extension_t* extension) const {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(get(), extension);
    return data && data->present;
}

}  // namespace quillon
