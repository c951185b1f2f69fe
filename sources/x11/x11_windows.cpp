/*
 * Lists the X server's displays and top-level windows for the screen capture service. listWindows
 * interns its atoms, takes the window list from the window manager's _NET_CLIENT_LIST or else the
 * root's children, sends every per-window request before reading any reply so that the round trips
 * overlap, then turns each window's replies into a WindowInfo. listDisplays asks RandR 1.5 for
 * monitors and falls back to the root screen as a single display. X11ScreenCaptureService opens a
 * fresh connection for each content query and hands streaming to startX11Stream with only the
 * display name.
 */
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <optional>
#include <span>
#include <unistd.h>

#include "base/app_error.h"
#include "sources/screen_capture_texts.h"
#include "sources/utf8_text.h"
#include "sources/x11/x11_capture.h"
#include "sources/x11/x11_connection.h"
#include "sources/x11/x11_windows.h"

namespace quillon {

namespace {
// Layers of windows that are not ordinary application windows, highest last.
constexpr int32_t kDockLayer = 20;
constexpr int32_t kNotificationLayer = 23;
constexpr int32_t kMenuLayer = 24;
constexpr int32_t kPopupLayer = 25;  // override-redirect windows: tooltips, drop-downs

// Each atom costs a blocking round trip in the constructor, so one Atoms is built per listing and
// shared by every window read in it.
struct Atoms {
    explicit Atoms(const X11Connection& x)
        : clientList(x.atom("_NET_CLIENT_LIST")),
          name(x.atom("_NET_WM_NAME")),
          utf8(x.atom("UTF8_STRING")),
          pid(x.atom("_NET_WM_PID")),
          state(x.atom("_NET_WM_STATE")),
          hidden(x.atom("_NET_WM_STATE_HIDDEN")),
          type(x.atom("_NET_WM_WINDOW_TYPE")),
          desktop(x.atom("_NET_WM_WINDOW_TYPE_DESKTOP")),
          dock(x.atom("_NET_WM_WINDOW_TYPE_DOCK")),
          notification(x.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION")),
          menus{x.atom("_NET_WM_WINDOW_TYPE_MENU"), x.atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"),
                x.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"), x.atom("_NET_WM_WINDOW_TYPE_TOOLTIP"),
                x.atom("_NET_WM_WINDOW_TYPE_COMBO"), x.atom("_NET_WM_WINDOW_TYPE_DND")} {}
    xcb_atom_t clientList, name, utf8, pid, state, hidden, type, desktop, dock, notification;
    // Every window type that layerOf puts in the menu layer.
    xcb_atom_t menus[6];
};

using PropertyReply = XcbReply<xcb_get_property_reply_t>;

// The requests for one window, all sent before any reply is read.
struct WindowQuery {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    // Where the window's origin lies in root coordinates, since the geometry reply gives the
    // position relative to the parent, such as a window manager's frame.
    xcb_translate_coordinates_cookie_t position;
    xcb_get_property_cookie_t wmClass, netName, wmName, pid, state, type;
};

// Reads at most `longs` 32-bit units from offset 0 without deleting the property; when the stored
// type differs from `type`, the reply carries no value.
xcb_get_property_cookie_t property(const X11Connection& x, xcb_window_t window, xcb_atom_t name,
                                   xcb_atom_t type, uint32_t longs) {
    return xcb_get_property(x.get(), 0, window, name, type, 0, longs);
}

// Null when the request failed, such as for a window destroyed in the meantime.
PropertyReply reply(const X11Connection& x, xcb_get_property_cookie_t cookie) {
    return PropertyReply(xcb_get_property_reply(x.get(), cookie, nullptr));
}

// Only 8-bit properties count as text. The view points into the reply, so it is valid only while
// that reply lives.
std::string_view bytesOf(const PropertyReply& reply) {
    if (!reply || reply->format != 8) return {};
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            size_t(xcb_get_property_value_length(reply.get()))};
}

// Read as an array of T only when the property's format matches T's width, e.g. format 32 for
// xcb_window_t; the count is the value's byte length divided by sizeof(T).
template <typename T>
std::span<const T> valuesOf(const PropertyReply& reply) {
    if (!reply || reply->format != sizeof(T) * 8) return {};
    return {static_cast<const T*>(xcb_get_property_value(reply.get())),
            size_t(xcb_get_property_value_length(reply.get())) / sizeof(T)};
}

// Override-redirect outranks any type. Otherwise the first listed type that is a dock,
// notification or menu kind decides, and an ordinary window gets layer 0.
int32_t layerOf(const Atoms& atoms, std::span<const xcb_atom_t> types, bool overrideRedirect) {
    if (overrideRedirect) return kPopupLayer;
    for (const xcb_atom_t type : types) {
        if (type == atoms.dock) return kDockLayer;
        if (type == atoms.notification) return kNotificationLayer;
        for (const xcb_atom_t menu : atoms.menus) {
            if (type == menu) return kMenuLayer;
        }
    }
    return 0;
}

std::vector<xcb_window_t> topLevelWindows(const X11Connection& x, const Atoms& atoms) {
    // The window manager's list holds the application windows; without one, the root's children
    // are the top-level windows.
    PropertyReply clients = reply(x, property(x, x.root(), atoms.clientList, XCB_ATOM_WINDOW, 65536));
    // A missing list, one of another type, or an empty one gives an empty span, and the root's
    // children are used instead.
    const auto listed = valuesOf<xcb_window_t>(clients);
    if (!listed.empty()) return {listed.begin(), listed.end()};
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
    // A failed tree query yields no windows at all.
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

// Nothing when the window went away while it was being asked about, is a desktop, or takes no
// part in drawing.
std::optional<WindowInfo> readWindow(const X11Connection& x, const Atoms& atoms,
                                     const WindowQuery& query) {
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.get(), query.attributes, nullptr));
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.get(), query.geometry, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> position(
        xcb_translate_coordinates_reply(x.get(), query.position, nullptr));
    PropertyReply wmClass = reply(x, query.wmClass), netName = reply(x, query.netName),
                  wmName = reply(x, query.wmName), pid = reply(x, query.pid),
                  state = reply(x, query.state), type = reply(x, query.type);
    // All of this window's replies are fetched before this check, so returning early leaves none
    // of them waiting in xcb.
    if (!attributes || !geometry || !position) return std::nullopt;
    // Input-only windows draw nothing, so there is nothing to capture.
    if (attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) return std::nullopt;
    const auto types = valuesOf<xcb_atom_t>(type);
    for (const xcb_atom_t t : types) {
        if (t == atoms.desktop) return std::nullopt;
    }

    WindowInfo info;
    info.number = query.window;
    // The geometry's width and height leave out the border.
    info.frame = {position->dst_x, position->dst_y, geometry->width, geometry->height};
    // _NET_WM_PID is a single CARDINAL. When it is missing, processID keeps WindowInfo's default.
    if (const auto pids = valuesOf<uint32_t>(pid); !pids.empty()) info.processID = int32_t(pids[0]);
    // WM_CLASS is the instance name, a NUL, the class name, a NUL.
    const std::string_view classes = bytesOf(wmClass);
    // E.g. "xterm\0XTerm\0" gives the ID "xterm" and the name "XTerm". With no NUL, neither is
    // set. With no second NUL, the name runs to the end.
    if (const size_t end = classes.find('\0'); end != std::string_view::npos) {
        info.applicationID = Utf8Text::valid(classes.substr(0, end));
        std::string_view rest = classes.substr(end + 1);
        info.applicationName = Utf8Text::valid(rest.substr(0, rest.find('\0')));
    }
    // Without WM_CLASS a window names no application (Xjadeo's, for one); it goes by its title.
    if (netName && netName->type == atoms.utf8 && netName->value_len > 0) {
        info.title = Utf8Text::valid(bytesOf(netName));
    } else if (wmName && wmName->type == XCB_ATOM_STRING) {
        info.title = Utf8Text::fromLatin1(bytesOf(wmName));
    } else {
        info.title = Utf8Text::valid(bytesOf(wmName));
    }
    bool hidden = false;
    // hidden ends true if any state atom is _NET_WM_STATE_HIDDEN, as for a minimised window.
    for (const xcb_atom_t s : valuesOf<xcb_atom_t>(state)) hidden = hidden || s == atoms.hidden;
    // Viewable means the window and all its ancestors are mapped.
    info.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
    info.layer = layerOf(atoms, types, attributes->override_redirect);
    return info;
}

std::vector<WindowInfo> listWindows(const X11Connection& x, bool onScreenOnly) {
    const Atoms atoms(x);
    std::vector<WindowQuery> queries;
    // The first pass only sends requests, and the loop below collects the replies. This way the
    // server answers all windows in one stream instead of one round trip each.
    for (const xcb_window_t window : topLevelWindows(x, atoms)) {
        queries.push_back({window, xcb_get_window_attributes(x.get(), window),
                           xcb_get_geometry(x.get(), window),
                           xcb_translate_coordinates(x.get(), window, x.root(), 0, 0),
                           property(x, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256),
                           property(x, window, atoms.name, atoms.utf8, 1024),
                           property(x, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 1024),
                           property(x, window, atoms.pid, XCB_ATOM_CARDINAL, 1),
                           property(x, window, atoms.state, XCB_ATOM_ATOM, 64),
                           property(x, window, atoms.type, XCB_ATOM_ATOM, 16)});
    }
    std::vector<WindowInfo> windows;
    for (const WindowQuery& query : queries) {
        auto info = readWindow(x, atoms, query);
        // A window that readWindow dropped is skipped. An off-screen one is kept only when
        // onScreenOnly is false.
        if (info && (info->onScreen || !onScreenOnly)) windows.push_back(std::move(*info));
    }
    // A connection lost mid-listing makes replies null and windows vanish quietly. This check
    // turns that into an error instead of a short list.
    if (!x.alive()) throw AppError(ScreenCaptureTexts::kServerGone);
    return windows;
}

std::string atomName(const X11Connection& x, xcb_atom_t atom) {
    XcbReply<xcb_get_atom_name_reply_t> name(
        xcb_get_atom_name_reply(x.get(), xcb_get_atom_name(x.get(), atom), nullptr));
    // A failed lookup gives an empty name.
    if (!name) return {};
    return Utf8Text::valid({xcb_get_atom_name_name(name.get()),
                            size_t(xcb_get_atom_name_name_length(name.get()))});
}

std::vector<DisplayInfo> randrMonitors(const X11Connection& x) {
    // Without the RandR extension, listDisplays falls back to the root screen.
    if (!x.has(&xcb_randr_id)) return {};
    XcbReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        x.get(), xcb_randr_query_version(x.get(), 1, 5), nullptr));
    // Monitors need RandR 1.5. A server that reports 1.4 or lower gives nothing here, while any
    // later major version passes.
    if (!version || (version->major_version == 1 && version->minor_version < 5)) return {};
    XcbReply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
        x.get(), xcb_randr_get_monitors(x.get(), x.root(), 1), nullptr));
    if (!monitors) return {};
    std::vector<DisplayInfo> displays;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& monitor = *it.data;
        // Zero-sized monitors are skipped. If every monitor is skipped, the result is empty and
        // listDisplays uses the root.
        if (monitor.width == 0 || monitor.height == 0) continue;
        // The name's atom stays the same while the server runs, also when the monitor is
        // unplugged and plugged in again, so it serves as the display's number.
        displays.push_back({monitor.name, atomName(x, monitor.name),
                            {monitor.x, monitor.y, monitor.width, monitor.height}});
    }
    return displays;
}
}  // namespace

std::vector<DisplayInfo> listDisplays(const X11Connection& x) {
    auto displays = randrMonitors(x);
    if (displays.empty()) {
        // Without RandR monitors the root window is the one display, number 0.
        displays.push_back({0, "", {0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels}});
    }
    return displays;
}

namespace {
class X11ScreenCaptureService : public ScreenCaptureService {
public:
    explicit X11ScreenCaptureService(std::string display) : display_(std::move(display)) {}

    ShareableContent shareableContent(bool onScreenOnly) override {
        // The connection is closed when this returns, so the service holds none between calls.
        const X11Connection x(display_);
        ShareableContent content;
        content.displays = listDisplays(x);
        content.windows = listWindows(x, onScreenOnly);
        return content;
    }

    std::unique_ptr<CaptureStream> startStream(const StreamTarget& target,
                                               const StreamConfiguration& configuration,
                                               SerialQueue& queue, StreamHandlers handlers) override {
        return startX11Stream(display_, target, configuration, queue, std::move(handlers));
    }

    int32_t ownProcessID() const override { return int32_t(::getpid()); }

private:
    const std::string display_;
};
}  // namespace

std::shared_ptr<ScreenCaptureService> makeX11ScreenCaptureService(std::string display) {
    return std::make_shared<X11ScreenCaptureService>(std::move(display));
}

}  // namespace quillon
