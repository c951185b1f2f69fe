#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace quillon {

// xcb hands out replies and errors allocated with malloc; they go back with free.
struct XcbFree {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;
using XcbError = XcbReply<xcb_generic_error_t>;

// One connection to an X server and its default screen. Used on one thread at a time.
class X11Connection {
public:
    // Throws AppError when the server can't be reached. `display` empty means $DISPLAY.
    explicit X11Connection(const std::string& display);

    xcb_connection_t* get() const { return connection_.get(); }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    // False once the server went away.
    bool alive() const { return xcb_connection_has_error(connection_.get()) == 0; }
    // XCB_ATOM_NONE when the name can't be interned.
    xcb_atom_t atom(const char* name) const;
    // Whether the extension is there, asked once per connection by xcb itself.
    bool has(xcb_extension_t* extension) const;

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace quillon
