// A window for the X11 capture tests, with nothing but xcb: a given title, class, size, place,
// process id, window type and state, painted in four quadrants (red, green, blue, white) or one
// colour. A changing window flips a block at its right edge between black and yellow, 30 times a
// second unless --fps says otherwise. Prints the window's number once the window is drawn; runs until it is killed.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Filled from the command line by parse; each field keeps its default unless its option is given.
struct Options {
    std::string title;
    bool titled = false;
    bool invalidTitle = false;
    std::string instance;
    std::string className;
    int x = 0, y = 0, width = 640, height = 360;
    long pid = -1;  // -1: our own; 0: none
    bool changing = false;
    int fps = 30;  // of a changing window
    long color = -1;  // -1: quadrants
    bool mapped = true;
    bool hidden = false;
    std::string type;  // "dock", "desktop", or empty
};

// Exit status 2 tells the spawning test that the arguments were wrong.
[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr, "fixture_windows: %s\n", problem);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Consumes the next argument by advancing i, so the outer loop skips it; a missing value
        // exits through usage.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("no value for " + option).c_str());
            return argv[++i];
        };
        if (option == "--title") {
            o.title = value();
            o.titled = true;
        } else if (option == "--invalid-title") {
            o.invalidTitle = true;
        } else if (option == "--class") {
            // For "term,Term" the instance is "term" and the class is "Term"; only the first comma
            // splits.
            const std::string both = value();
            const size_t comma = both.find(',');
            if (comma == std::string::npos) usage("--class takes instance,Class");
            o.instance = both.substr(0, comma);
            o.className = both.substr(comma + 1);
        } else if (option == "--size") {
            // sscanf must fill both numbers, so "640" alone is rejected.
            if (std::sscanf(value().c_str(), "%dx%d", &o.width, &o.height) != 2) usage("--size WxH");
        } else if (option == "--position") {
            if (std::sscanf(value().c_str(), "%d,%d", &o.x, &o.y) != 2) usage("--position X,Y");
        } else if (option == "--pid") {
            o.pid = std::strtol(value().c_str(), nullptr, 10);
        } else if (option == "--changing") {
            o.changing = true;
        } else if (option == "--fps") {
            // Clamped to at least 1, because run divides 1000 by fps.
            o.fps = std::max(1, int(std::strtol(value().c_str(), nullptr, 10)));
        } else if (option == "--color") {
            // Parsed as hexadecimal, so "ff0000" is red; any value at least 0 replaces the
            // quadrants with one colour.
            o.color = std::strtol(value().c_str(), nullptr, 16);
        } else if (option == "--unmapped") {
            o.mapped = false;
        } else if (option == "--hidden") {
            o.hidden = true;
        } else if (option == "--type") {
            o.type = value();
        } else {
            usage(("unknown option " + option).c_str());
        }
    }
    return o;
}

struct Fixture {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    Options o;
    int tick = 0;

    // The reply is malloc'd by xcb, so unique_ptr frees it; a failed request gives XCB_ATOM_NONE.
    xcb_atom_t atom(const char* name) {
        auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
        return reply ? reply->atom : XCB_ATOM_NONE;
    }

    void fill(uint32_t color, int x, int y, int w, int h) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &color);
        // X rectangles carry 16-bit coordinates, so the ints are narrowed here.
        const xcb_rectangle_t rect{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &rect);
    }

    void paint() {
        const int w = o.width, h = o.height;
        if (o.color >= 0) {
            fill(uint32_t(o.color), 0, 0, w, h);
        } else {
            // The right and bottom parts take w - w / 2 and h - h / 2, so an odd size is still
            // covered: width 641 splits into 320 and 321.
            fill(0xFF0000, 0, 0, w / 2, h / 2);
            fill(0x00FF00, w / 2, 0, w - w / 2, h / 2);
            fill(0x0000FF, 0, h / 2, w / 2, h - h / 2);
            fill(0xFFFFFF, w / 2, h / 2, w - w / 2, h - h / 2);
        }
        if (o.changing) {
            // Right edge, middle rows: far from where the tests look at colours.
            fill(tick % 2 ? 0xFFFF00 : 0x000000, w - w / 8, h / 2 - h / 8, w / 8, h / 4);
        }
        xcb_flush(c);
    }

    void setProperties() {
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        if (o.titled) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), utf8, 8,
                                uint32_t(o.title.size()), o.title.data());
        }
        if (o.invalidTitle) {
            // sizeof bytes - 1 leaves out the literal's closing NUL, so only the title's bytes go
            // into the property.
            const char bytes[] = "Bad \xC3\x28 title \xFF";
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), utf8, 8,
                                sizeof bytes - 1, bytes);
        }
        if (!o.className.empty()) {
            // WM_CLASS is instance then class, each NUL-terminated; appending '\0' as a char keeps
            // the NULs, so "term,Term" gives 10 bytes.
            std::string classes = o.instance + '\0' + o.className + '\0';
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                                XCB_ATOM_STRING, 8, uint32_t(classes.size()), classes.data());
        }
        // -1 writes our own pid, 0 leaves the property off, and any other value is written as
        // given.
        const long pid = o.pid < 0 ? long(::getpid()) : o.pid;
        if (pid > 0) {
            const uint32_t value = uint32_t(pid);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                                XCB_ATOM_CARDINAL, 32, 1, &value);
        }
        if (o.hidden) {
            const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"),
                                XCB_ATOM_ATOM, 32, 1, &hidden);
        }
        if (!o.type.empty()) {
            // Any type other than "dock" becomes DESKTOP.
            const std::string name = "_NET_WM_WINDOW_TYPE_" +
                                     std::string(o.type == "dock" ? "DOCK" : "DESKTOP");
            const xcb_atom_t type = atom(name.c_str());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"),
                                XCB_ATOM_ATOM, 32, 1, &type);
        }
    }

    void open() {
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) usage("no X server");
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        // Values follow the mask's bit order, back pixel before event mask: a black background,
        // and only Exposure events, which trigger repaints.
        const uint32_t values[] = {0x000000, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(o.x),
                          int16_t(o.y), uint16_t(o.width), uint16_t(o.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        setProperties();
        if (o.mapped) xcb_map_window(c, window);
        paint();
        // A round trip: the window exists and is drawn before anyone is told its number.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        // The same number FixtureWindow::readNumber parses.
        std::printf("%u\n", window);
        std::fflush(stdout);
    }

    void run() {
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        for (;;) {
            ::poll(&fd, 1, o.changing ? 1000 / o.fps : 1000);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                // Masking 0x7F clears the bit that marks events sent by another client, so those
                // exposes repaint too.
                const bool expose = (event->response_type & 0x7F) == XCB_EXPOSE;
                std::free(event);
                if (expose) paint();
            }
            // A lost connection ends the loop and main returns 0; otherwise the program only ends
            // when killed.
            if (xcb_connection_has_error(c)) return;
            if (o.changing) {
                ++tick;
                paint();
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    Fixture fixture;
    fixture.o = parse(argc, argv);
    fixture.open();
    fixture.run();
    return 0;
}
