/*
 * Runs the ScreenCast portal handshake as a chain of asynchronous D-Bus calls on a private GLib
 * main context, driven by one thread per session. Flow holds all the state; PortalSession's
 * constructor fills it and starts the thread, and its destructor posts a quit and joins. The chain
 * runs GetAll, CreateSession, SelectSources, Start and OpenPipeWireRemote, and each step is begun
 * from the previous step's reply or Response signal. Any failure goes through end, which reports
 * once and stops the loop. After the loop stops, run cancels pending calls, waits for their
 * replies, then closes the open request or session and the connection.
 */
#include "portal_session.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "base/glib_handles.h"
#include "base/serial_queue.h"
#include "sources/screen_capture_texts.h"

namespace quillon {

namespace {
namespace texts = ScreenCaptureTexts;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kDesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr uint32_t kMonitor = 1;
constexpr uint32_t kWindow = 2;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kResponseCancelled = 1;
constexpr int kCloseTimeoutMs = 2000;

// The portal is not on the bus at all, as opposed to a portal without ScreenCast.
bool isMissingService(const GError* error) {
    // These three errors mean nobody owns or can start the portal's bus name; any other error from
    // GetAll is read as a portal lacking ScreenCast.
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

// Strips the D-Bus remote error prefix in place so the user sees only the message; a null error,
// as from a reply without an fd list, reads "no answer".
std::string messageOf(GError* error) {
    if (!error) return "no answer";
    g_dbus_error_strip_remote_error(error);
    return error->message;
}
}  // namespace

// Lives on the portal thread; the owner only asks it to quit.
struct PortalSession::Flow {
    std::string busAddress;
    std::string restoreToken;
    Handlers handlers;
    // A context of its own, made the thread default in run, so every async call and signal
    // subscription made on the portal thread is dispatched only by this loop.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, false);
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    std::string sender;  // our unique name as the portal writes it in paths
    uint32_t types = 0;
    bool embeddedCursor = false;
    int tokens = 0;
    // Raised in call before each request and lowered in its completion; run spins the context
    // until it is zero so no completion outlives the Flow's use.
    int outstanding = 0;  // calls whose answer has not come
    // Set once the loop has stopped: completions and signals still arrive but reach no handler.
    bool draining = false;
    std::string requestPath;  // of the open request, while one is open
    guint responseWatch = 0;
    std::string sessionPath;
    guint closedWatch = 0;
    // Guards end so the ended handler runs at most once, whichever failure comes first.
    bool finished = false;
    std::function<void(uint32_t, GVariant*)> onResponse;

    // The bus is already closed and released by close at the end of run.
    ~Flow() {
        g_object_unref(cancellable);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void run() {
        // Pushing the context before connect means the connection's own sources and all later
        // calls land on this thread's loop.
        nameThisThread(kThreadLabel);
        g_main_context_push_thread_default(context);
        if (connect()) {
            askProperties();
            g_main_loop_run(loop);
        }
        // Cancelled calls still answer, into the closures they own; nobody hears of them now.
        draining = true;
        g_cancellable_cancel(cancellable);
        while (outstanding > 0) g_main_context_iteration(context, true);
        close();
        g_main_context_pop_thread_default(context);
    }

    // Called from the owner's thread: the quit is posted as an idle source on the Flow's context,
    // so g_main_loop_quit runs on the portal thread. If the loop has not started yet, the source
    // waits and is dispatched once it runs.
    void quit() {
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Flow*>(data);
                g_main_loop_quit(self->loop);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    bool connect() {
        GError* raw = nullptr;
        gchar* address = busAddress.empty()
                             ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw)
                             : g_strdup(busAddress.c_str());
        // A null address (session bus address lookup failed) leaves bus null and raw set, which
        // the check below reports as no portal.
        if (address) {
            // A connection of our own: when it goes, the portal ends whatever we left open.
            bus = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &raw);
            g_free(address);
        }
        GErrorPtr error(raw);
        if (!bus) return end(texts::kNoPortal), false;
        g_dbus_connection_set_exit_on_close(bus, false);
        // The portal builds request paths from the unique name without its leading colon and with
        // dots turned into underscores, e.g. ":1.42" becomes "1_42".
        sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
        for (char& c : sender) {
            if (c == '.') c = '_';
        }
        return true;
    }

    // Ends the flow with a sentence for the user, once.
    void end(const std::string& sentence) {
        if (finished) return;
        finished = true;
        handlers.ended(sentence);
        g_main_loop_quit(loop);
    }

    using Reply = std::function<void(GVariant* reply, GError* error, GUnixFDList* fds)>;

    // Every portal method goes through here with the Flow's cancellable and no timeout, so run can
    // cancel them all at once. A null replyType skips the reply type check.
    void call(const char* path, const char* interface, const char* method, GVariant* parameters,
              const char* replyType, Reply reply) {
        ++outstanding;
        // GLib hands the pair back to `done`, which owns it from there.
        auto* held = std::make_unique<std::pair<Flow*, Reply>>(this, std::move(reply)).release();
        auto done = [](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::pair<Flow*, Reply>> call(static_cast<std::pair<Flow*, Reply>*>(data));
            GError* raw = nullptr;
            GUnixFDList* fds = nullptr;
            GVariant* answer =
                g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(object), &fds, result, &raw);
            GErrorPtr error(raw);
            GVariantPtr kept(answer);
            --call->first->outstanding;
            // The error pointer stays valid here because the GErrorPtr above frees it only when
            // done returns; the fd list is unreferenced after the handler, so a handler must take
            // any fd out during the call.
            if (!call->first->draining) call->second(answer, raw, fds);
            if (fds) g_object_unref(fds);
        };
        g_dbus_connection_call_with_unix_fd_list(
            bus, kPortal, path, interface, method, parameters,
            replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            cancellable, done, held);
    }

    // A portal request: the Response signal on the predicted path is watched before the call, so
    // a quick answer is not missed.
    void request(const char* method, const std::string& token, GVariant* parameters,
                 std::function<void(uint32_t, GVariant*)> then) {
        // The request object path is predicted from the sender and token, e.g.
        // ".../request/1_42/quillon3"; the object path in the call's reply is not read.
        requestPath = std::string(kDesktopPath) + "/request/" + sender + "/" + token;
        onResponse = std::move(then);
        responseWatch = g_dbus_connection_signal_subscribe(
            bus, nullptr, kRequest, "Response", requestPath.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, gpointer data) {
                auto* self = static_cast<Flow*>(data);
                // Starts nonzero, so responded treats a code it fails to read as a refusal.
                uint32_t code = 2;
                GVariant* results = nullptr;
                g_variant_get(parameters, "(u@a{sv})", &code, &results);
                GVariantPtr kept(results);
                self->responded(code, results);
            },
            this, nullptr);
        // The method's own reply only carries the request handle; only a call error matters here,
        // and the outcome arrives through the Response signal.
        call(kDesktopPath, kScreenCast, method, parameters, "(o)",
             [this](GVariant*, GError* error, GUnixFDList*) {
                 if (error) end(texts::portalFailed(messageOf(error)));
             });
    }

    // The subscription is dropped before anything else, so only the first Response for this
    // request is acted on.
    void responded(uint32_t code, GVariant* results) {
        if (draining) return;
        g_dbus_connection_signal_unsubscribe(bus, responseWatch);
        responseWatch = 0;
        requestPath.clear();
        if (code == kResponseCancelled) return end(texts::kPortalCancelled);
        if (code != 0) return end(texts::kPortalRefused);
        // Moved out before the call because the continuation usually starts the next request,
        // which assigns onResponse again.
        auto then = std::move(onResponse);
        then(code, results);
    }

    // Each call yields a fresh token: CreateSession takes "quillon1" and "quillon2" (request and
    // session), SelectSources "quillon3", Start "quillon4".
    std::string nextToken() { return "quillon" + std::to_string(++tokens); }

    void askProperties() {
        call(kDesktopPath, "org.freedesktop.DBus.Properties", "GetAll",
             g_variant_new("(s)", kScreenCast), "(a{sv})",
             [this](GVariant* reply, GError* error, GUnixFDList*) {
                 if (error) return end(isMissingService(error) ? texts::kNoPortal : texts::kNoScreenCast);
                 GVariantPtr properties(g_variant_get_child_value(reply, 0));
                 uint32_t available = 0;
                 uint32_t cursors = 0;
                 g_variant_lookup(properties.get(), "AvailableSourceTypes", "u", &available);
                 g_variant_lookup(properties.get(), "AvailableCursorModes", "u", &cursors);
                 // Keeps only the monitor and window bits, e.g. an advertised 7 becomes 3; other
                 // source types are never requested.
                 types = available & (kMonitor | kWindow);
                 if (types == 0) return end(texts::kNoScreenCast);
                 // The cursor is drawn into the picture only when the portal offers that mode;
                 // otherwise selectSources asks for it hidden.
                 embeddedCursor = (cursors & kCursorEmbedded) != 0;
                 createSession();
             });
    }

    void createSession() {
        const std::string token = nextToken();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(nextToken().c_str()));
        request("CreateSession", token, g_variant_new("(a{sv})", &options),
                [this](uint32_t, GVariant* results) {
                    // A string, not an object path, in the portals of Debian 12.
                    const char* handle = nullptr;
                    // The handle is read as a string first and then as an object path, so both
                    // spellings of the reply are accepted.
                    if (!g_variant_lookup(results, "session_handle", "&s", &handle) &&
                        !g_variant_lookup(results, "session_handle", "&o", &handle)) {
                        return end(texts::kPortalRefused);
                    }
                    // From here close will close the session rather than a request.
                    sessionPath = handle;
                    watchClosed();
                    selectSources();
                });
    }

    // A Closed signal on the session means the desktop ended it: clearing sessionPath keeps close
    // from closing it again.
    void watchClosed() {
        closedWatch = g_dbus_connection_signal_subscribe(
            bus, nullptr, kSession, "Closed", sessionPath.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) {
                auto* self = static_cast<Flow*>(data);
                if (self->draining) return;
                self->sessionPath.clear();  // nothing left to close
                self->end(texts::kPortalClosed);
            },
            this, nullptr);
    }

    void selectSources() {
        const std::string token = nextToken();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(types));
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(false));
        g_variant_builder_add(&options, "{sv}", "cursor_mode",
                              g_variant_new_uint32(embeddedCursor ? kCursorEmbedded : kCursorHidden));
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
        if (!restoreToken.empty()) {
            g_variant_builder_add(&options, "{sv}", "restore_token",
                                  g_variant_new_string(restoreToken.c_str()));
        }
        // The SelectSources results are not read; a success response moves straight on to Start.
        request("SelectSources", token, g_variant_new("(oa{sv})", sessionPath.c_str(), &options),
                [this](uint32_t, GVariant*) { start(); });
    }

    void start() {
        const std::string token = nextToken();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        // The empty string is the parent window identifier, so the dialog is not tied to any
        // window.
        request("Start", token, g_variant_new("(osa{sv})", sessionPath.c_str(), "", &options),
                [this](uint32_t, GVariant* results) { chosen(results); });
    }

    // Only the first stream's node is kept and its properties are discarded; a missing restore
    // token leaves Started's empty.
    void chosen(GVariant* results) {
        Started started;
        const char* token = nullptr;
        if (g_variant_lookup(results, "restore_token", "&s", &token)) started.restoreToken = token;
        GVariantPtr streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
        // A successful Start with no streams is reported as a refusal.
        if (!streams || g_variant_n_children(streams.get()) == 0) return end(texts::kPortalRefused);
        g_variant_get_child(streams.get(), 0, "(u@a{sv})", &started.node, nullptr);
        openRemote(std::move(started));
    }

    // The reply carries an index into the attached fd list, not the descriptor itself.
    void openRemote(Started started) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        call(kDesktopPath, kScreenCast, "OpenPipeWireRemote",
             g_variant_new("(oa{sv})", sessionPath.c_str(), &options), "(h)",
             [this, started = std::move(started)](GVariant* reply, GError* error, GUnixFDList* fds) mutable {
                 if (error) return end(texts::portalFailed(messageOf(error)));
                 int32_t index = -1;
                 g_variant_get(reply, "(h)", &index);
                 GError* raw = nullptr;
                 // g_unix_fd_list_get returns a duplicate descriptor, so the list can be released
                 // in done while Started keeps its own copy for the handler.
                 started.fd = fds ? g_unix_fd_list_get(fds, index, &raw) : -1;
                 GErrorPtr fdError(raw);
                 if (started.fd < 0) return end(texts::portalFailed(messageOf(fdError.get())));
                 handlers.started(std::move(started));
             });
    }

    // On the portal thread, after the loop: the dialog or the session goes with us.
    void close() {
        // Nothing to close when connect never produced a connection.
        if (!bus) return;
        if (responseWatch) g_dbus_connection_signal_unsubscribe(bus, responseWatch);
        if (closedWatch) g_dbus_connection_signal_unsubscribe(bus, closedWatch);
        // An open session is closed in preference to a request; with neither, only the connection
        // is closed. The Close call waits at most kCloseTimeoutMs and its reply is dropped.
        const std::string open = !sessionPath.empty() ? sessionPath : requestPath;
        if (!open.empty()) {
            const GVariantPtr reply(g_dbus_connection_call_sync(
                bus, kPortal, open.c_str(), sessionPath.empty() ? kRequest : kSession, "Close",
                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCloseTimeoutMs, nullptr, nullptr));
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        bus = nullptr;
    }
};

PortalSession::PortalSession(std::string busAddress, std::string restoreToken, Handlers handlers)
    : flow_(std::make_shared<Flow>()) {
    flow_->busAddress = std::move(busAddress);
    flow_->restoreToken = std::move(restoreToken);
    flow_->handlers = std::move(handlers);
    // The thread holds its own shared_ptr, so the Flow stays alive until run returns even while
    // the destructor is joining.
    thread_ = std::thread([flow = flow_] { flow->run(); });
}

PortalSession::~PortalSession() {
    // quit must come before join: without it the loop would keep running and join would wait on
    // the user's dialog.
    flow_->quit();
    thread_.join();
}

}  // namespace quillon
