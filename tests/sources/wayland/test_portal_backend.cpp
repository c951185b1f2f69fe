// A ScreenCast portal backend for the tests: the real xdg-desktop-portal calls it as it would a
// desktop's own, and it shares a PipeWire video node of its own making, a picture of four known
// colours with a moving strip. Nothing is ever asked of a person: "asking" is counted, and the
// tests steer the next answer, the format and the desktop's closing of sessions through
// org.quillon.TestPortal.
//
//   quillon-test-portal [--size WxH]     (on the session bus; PipeWire as the environment says)
#include <gio/gio.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// The bus name main claims on the session bus; TestPortal in the header sends its control calls to
// this same name and to kPath.
constexpr const char* kName = "org.freedesktop.impl.portal.desktop.quillontest";
// Both interfaces in kInterfaces are registered at this one object path, so the portal's calls and
// the tests' control calls reach the same onCall.
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
// Sets the producer timer in onStateChanged: 1000000000 / 30 gives an interval of 33333333 ns
// between frames.
constexpr int kFramesPerSecond = 30;

// main registers these by index: interfaces[0] is the ScreenCast backend and interfaces[1] the
// control interface, so reordering them changes what main exposes.
constexpr const char* kInterfaces = R"(
<node>
  <interface name="org.freedesktop.impl.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.quillon.TestPortal">
    <method name="Answer"><arg type="u" name="code" direction="in"/></method>
    <method name="SetFormat"><arg type="s" name="format" direction="in"/></method>
    <method name="CloseSessions"/>
    <method name="Counts">
      <arg type="u" name="asked" direction="out"/><arg type="u" name="restored" direction="out"/>
      <arg type="u" name="open" direction="out"/>
    </method>
  </interface>
</node>)";

// Registered again at each session's own object path in CreateSession, with kSessionVTable; only
// interfaces[0] is used.
constexpr const char* kSessionInterface = R"(
<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// The quadrants, red, green, blue and white, and their BT.601 video-range YCbCr.
struct Colour {
    // r, g and b fill the 32-bit formats; y, u and v fill the two NV12 planes.
    uint8_t r, g, b, y, u, v;
};
// The order follows quadrantOf: 0 top-left red, 1 top-right green, 2 bottom-left blue, 3
// bottom-right white.
constexpr Colour kQuadrants[4] = {
    {255, 0, 0, 82, 90, 240}, {0, 255, 0, 145, 54, 34}, {0, 0, 255, 41, 240, 110}, {255, 255, 255, 235, 128, 128}};

// Adds 2 for the lower half and 1 for the right half; at 1280x720, (700, 100) gives 0 + 1 = 1
// (green) and (100, 400) gives 2 + 0 = 2 (blue).
int quadrantOf(int x, int y, int width, int height) {
    return (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
}

// One producer: a PipeWire video source node that a session shares.
struct Producer {
    // Created and destroyed under the thread-loop lock, in startProducer and stopProducer.
    pw_stream* stream = nullptr;
    // Registered with this Producer as user data, so the Producer must not move while the stream
    // lives; Session holds it by unique_ptr for that reason.
    spa_hook listener{};
    // Calls onTimeout on the PipeWire loop thread; onStateChanged arms it only while the stream is
    // streaming.
    spa_source* timer = nullptr;
    // Copied from backend when the producer starts, so a later SetFormat affects only later Starts
    // and never a running stream.
    uint32_t format = SPA_VIDEO_FORMAT_BGRx;
    bool dmaBuf = false;  // linear DMA-BUFs (memfds here: no GPU), offered as the only kind
    int width = 0;
    int height = 0;
    // Counts filled buffers and drives the position of the moving strip in fill.
    uint64_t frame = 0;
};

// Global state shared by the GLib main loop, which runs every D-Bus handler, and the PipeWire
// thread loop, which runs the stream callbacks; code that touches streams takes the thread-loop
// lock.
struct Backend {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* sessionInfo = nullptr;
    // Set from --size in main; the default is 1280x720.
    int width = 1280;
    int height = 720;
    // format and dmaBuf are set by SetFormat and are read only when the next producer starts.
    uint32_t format = SPA_VIDEO_FORMAT_BGRx;
    bool dmaBuf = false;
    // When nonzero, the next Start on a known session replies with this code and shares nothing,
    // then resets it to 0, so each Answer applies to exactly one Start.
    uint32_t nextAnswer = 0;
    // Each Start on a known session adds one to asked or to restored, depending on that session's
    // restoring flag.
    uint32_t asked = 0;
    uint32_t restored = 0;
    struct Session {
        // The id from g_dbus_connection_register_object, which closeSession unregisters; it stays
        // 0 if registration failed.
        guint registration = 0;
        // True when the last SelectSources for this session carried restore_data.
        bool restoring = false;
        std::unique_ptr<Producer> producer;
    };
    // Keyed by session object path; its size is reported as "open" by Counts.
    std::map<std::string, Session> sessions;
};
Backend backend;

// 32-bit formats take 4 bytes per pixel; NV12 takes a full-size luma plane of stride bytes per
// row, followed by an interleaved Cb/Cr plane at half width and half height.
void fill(Producer& p, uint8_t* data, uint32_t stride) {
    // At width 1280 there are 160 strip positions, so frame 165 gives 165 % 160 = 5 and a strip
    // covering x 40 to 47.
    const int strip = int(p.frame % uint64_t(p.width / 8)) * 8;  // a black strip that moves
    for (int y = 0; y < p.height; ++y) {
        uint8_t* row = data + size_t(y) * stride;
        for (int x = 0; x < p.width; ++x) {
            const Colour& c = kQuadrants[quadrantOf(x, y, p.width, p.height)];
            // Only the top 16 rows darken; in NV12 only luma drops to 16, and the chroma keeps the
            // quadrant's colour.
            const bool dark = y < 16 && x >= strip && x < strip + 8;
            if (p.format == SPA_VIDEO_FORMAT_NV12) {
                row[x] = dark ? 16 : c.y;
                continue;
            }
            const uint8_t r = dark ? 0 : c.r, g = dark ? 0 : c.g, b = dark ? 0 : c.b;
            uint8_t* pixel = row + size_t(x) * 4;
            // BGRx puts blue first; any other non-NV12 format is written in R, G, B order.
            const bool bgr = p.format == SPA_VIDEO_FORMAT_BGRx;
            pixel[0] = bgr ? b : r;
            pixel[1] = g;
            pixel[2] = bgr ? r : b;
            pixel[3] = 255;
        }
    }
    if (p.format != SPA_VIDEO_FORMAT_NV12) return;
    // The chroma plane starts after height rows of luma and uses the same stride, because width/2
    // Cb/Cr pairs of 2 bytes fill exactly width bytes.
    uint8_t* chroma = data + size_t(stride) * p.height;
    for (int y = 0; y < p.height / 2; ++y) {
        for (int x = 0; x < p.width / 2; ++x) {
            // Each chroma pair takes the colour of the top-left pixel of its 2x2 block.
            const Colour& c = kQuadrants[quadrantOf(x * 2, y * 2, p.width, p.height)];
            chroma[size_t(y) * stride + x * 2] = c.u;
            chroma[size_t(y) * stride + x * 2 + 1] = c.v;
        }
    }
}

// When no free buffer is available, the tick is skipped; a buffer without mapped data goes back
// unfilled and the frame count does not advance.
void onTimeout(void* data, uint64_t) {
    auto& p = *static_cast<Producer*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(p.stream);
    if (!buffer) return;
    spa_data& d = buffer->buffer->datas[0];
    if (d.data) {
        // Stride and size must match what onParamChanged announced; at 1280x720, NV12 uses 1280 *
        // 720 * 3 / 2 = 1382400 bytes and the 32-bit formats use 5120 * 720 = 3686400.
        const uint32_t stride = p.format == SPA_VIDEO_FORMAT_NV12 ? uint32_t(p.width) : uint32_t(p.width) * 4;
        fill(p, static_cast<uint8_t*>(d.data), stride);
        d.chunk->offset = 0;
        d.chunk->stride = int32_t(stride);
        d.chunk->size = p.format == SPA_VIDEO_FORMAT_NV12 ? stride * p.height * 3 / 2 : stride * p.height;
        ++p.frame;
    }
    pw_stream_queue_buffer(p.stream, buffer);
}

// The first tick comes 1 ns after streaming begins, then one comes every interval; any other state
// passes null, which disarms the timer.
void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto& p = *static_cast<Producer*>(data);
    timespec interval{0, 1000000000L / kFramesPerSecond};
    timespec first{0, 1};
    const bool streaming = state == PW_STREAM_STATE_STREAMING;
    pw_loop_update_timer(pw_thread_loop_get_loop(backend.loop), p.timer, streaming ? &first : nullptr,
                         streaming ? &interval : nullptr, false);
    // Wakes the wait in startProducer so it can check the node id again.
    pw_thread_loop_signal(backend.loop, false);
}

// Runs once a format is settled and answers with buffer needs: 2 to 8 buffers (4 preferred), each
// one block with the size and stride used by onTimeout, of DMA-BUF type only in dmaBuf mode and
// memfd type otherwise.
void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto& p = *static_cast<Producer*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    const uint32_t stride = p.format == SPA_VIDEO_FORMAT_NV12 ? uint32_t(p.width) : uint32_t(p.width) * 4;
    const uint32_t size = p.format == SPA_VIDEO_FORMAT_NV12 ? stride * p.height * 3 / 2 : stride * p.height;
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
            SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(int(size)),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(int(stride)),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << (p.dmaBuf ? SPA_DATA_DmaBuf : SPA_DATA_MemFd)))),
    };
    pw_stream_update_params(p.stream, params, 1);
}

// For DMA-BUFs the producer allocates: a memfd per buffer, called a DMA-BUF.
void onAddBuffer(void* data, pw_buffer* buffer) {
    // PipeWire calls this only for streams connected with ALLOC_BUFFERS, which startProducer sets
    // only in dmaBuf mode. The size is for 4 bytes per pixel, which matches, because SetFormat
    // turns on dmaBuf only together with BGRx.
    auto& p = *static_cast<Producer*>(data);
    if (!p.dmaBuf) return;
    spa_data& d = buffer->buffer->datas[0];
    const uint32_t size = uint32_t(p.width) * 4 * uint32_t(p.height);
    const int fd = memfd_create("quillon-test-dmabuf", MFD_CLOEXEC);
    // If the memfd cannot be made or sized, the data entry is left as PipeWire supplied it.
    if (fd < 0 || ftruncate(fd, size) != 0) return;
    d.type = SPA_DATA_DmaBuf;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.fd = fd;
    d.mapoffset = 0;
    d.maxsize = size;
    d.data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

// Undoes onAddBuffer; it resets data to null and fd to -1 so nothing released here is touched
// again.
void onRemoveBuffer(void* data, pw_buffer* buffer) {
    auto& p = *static_cast<Producer*>(data);
    if (!p.dmaBuf) return;
    spa_data& d = buffer->buffer->datas[0];
    if (d.data && d.data != MAP_FAILED) munmap(d.data, d.maxsize);
    if (d.fd >= 0) close(int(d.fd));
    d.data = nullptr;
    d.fd = -1;
}

// Filled by a constexpr lambda, so only the four handlers below are set and every other event
// stays null; the table is static because streams keep a pointer to it.
constexpr pw_stream_events kProducerEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.add_buffer = onAddBuffer;
    events.remove_buffer = onRemoveBuffer;
    return events;
}();

// A node of the current size and format; its id, or SPA_ID_INVALID when none came.
uint32_t startProducer(Producer& p) {
    p.format = backend.format;
    p.dmaBuf = backend.dmaBuf;
    p.width = backend.width;
    p.height = backend.height;
    pw_thread_loop_lock(backend.loop);
    p.timer = pw_loop_add_timer(pw_thread_loop_get_loop(backend.loop), onTimeout, &p);
    p.stream = pw_stream_new(backend.core, "quillon-test-portal",
                             pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE,
                                               "Video", nullptr));
    pw_stream_add_listener(p.stream, &p.listener, &kProducerEvents, &p);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size{uint32_t(p.width), uint32_t(p.height)};
    spa_fraction rate{0, 1};
    spa_pod_frame frame;
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(p.format), SPA_FORMAT_VIDEO_size,
                        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
    if (p.dmaBuf) {
        // A mandatory modifier makes the consumer accept linear DMA-BUFs or fail negotiation.
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
        spa_pod_builder_long(&b, 0);  // linear
    }
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame))};
    const int flags = PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS | (p.dmaBuf ? PW_STREAM_FLAG_ALLOC_BUFFERS : 0);
    pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, pw_stream_flags(flags), params, 1);
    uint32_t node = SPA_ID_INVALID;
    // Up to 50 waits of 100 ms, about 5 s in all; each wait releases the lock so callbacks can
    // run, and onStateChanged's signal ends a wait early. If no id comes, the stream is left alive
    // and SPA_ID_INVALID is returned.
    for (int waits = 0; waits < 50 && (node = pw_stream_get_node_id(p.stream)) == SPA_ID_INVALID; ++waits) {
        timespec deadline{};
        pw_thread_loop_get_time(backend.loop, &deadline, 100 * SPA_NSEC_PER_MSEC);
        pw_thread_loop_timed_wait_full(backend.loop, &deadline);
    }
    pw_thread_loop_unlock(backend.loop);
    return node;
}

// The timer goes first so onTimeout cannot fire on a destroyed stream. The Producer is freed when
// p goes out of scope, after its stream is gone, so no callback can reach freed memory.
void stopProducer(std::unique_ptr<Producer> p) {
    if (!p) return;
    pw_thread_loop_lock(backend.loop);
    pw_loop_destroy_source(pw_thread_loop_get_loop(backend.loop), p->timer);
    pw_stream_destroy(p->stream);
    pw_thread_loop_unlock(backend.loop);
}

// signal is true when the desktop ends the session (CloseSessions) and false when the client asked
// with Close. An unknown path is ignored, so a second close does nothing.
void closeSession(const std::string& path, bool signal) {
    auto it = backend.sessions.find(path);
    if (it == backend.sessions.end()) return;
    // The desktop says so first, then its node goes, as a compositor does.
    if (signal) {
        g_dbus_connection_emit_signal(backend.bus, nullptr, path.c_str(), "org.freedesktop.impl.portal.Session",
                                      "Closed", nullptr, nullptr);
        // Flushes so that Closed leaves before the node disappears, keeping the order described
        // above.
        g_dbus_connection_flush_sync(backend.bus, nullptr, nullptr);
    }
    stopProducer(std::move(it->second.producer));
    g_dbus_connection_unregister_object(backend.bus, it->second.registration);
    backend.sessions.erase(it);
}

// Every method gets an empty reply, and only Close ends the session; path is copied first because
// replying hands the invocation back to GLib.
void onSessionCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                   GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    const std::string session = path;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::strcmp(method, "Close") == 0) closeSession(session, false);
}

// Returns 1 for any property; version is the only one declared.
GVariant* onSessionProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GError**, gpointer) {
    return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable kSessionVTable{onSessionCall, onSessionProperty, nullptr, {}};

// Passing the builder to g_variant_new ends it, so each results builder can be used for exactly
// one reply.
GVariant* reply(uint32_t code, GVariantBuilder* results) {
    return g_variant_new("(ua{sv})", code, results);
}

// An unknown session gets code 2 and is not counted. Example: Answer(1) followed by Start adds 1
// to asked, replies 1 and clears nextAnswer, so the next Start shares a stream.
void start(GDBusMethodInvocation* invocation, const std::string& path) {
    auto it = backend.sessions.find(path);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (it == backend.sessions.end()) {
        return g_dbus_method_invocation_return_value(invocation, reply(2, &results));
    }
    // Picks the counter to increment through a conditional lvalue.
    ++(it->second.restoring ? backend.restored : backend.asked);
    if (const uint32_t answer = backend.nextAnswer; answer != 0) {
        backend.nextAnswer = 0;
        return g_dbus_method_invocation_return_value(invocation, reply(answer, &results));
    }
    auto producer = std::make_unique<Producer>();
    const uint32_t node = startProducer(*producer);
    // Stored before the node check, so even a producer without a node is destroyed when its
    // session closes.
    it->second.producer = std::move(producer);
    if (node == SPA_ID_INVALID) return g_dbus_method_invocation_return_value(invocation, reply(2, &results));
    GVariantBuilder stream;
    g_variant_builder_init(&stream, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&stream, "{sv}", "size", g_variant_new("(ii)", backend.width, backend.height));
    g_variant_builder_add(&stream, "{sv}", "position", g_variant_new("(ii)", 0, 0));
    g_variant_builder_add(&stream, "{sv}", "source_type", g_variant_new_uint32(1));
    GVariantBuilder streams;
    g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
    g_variant_builder_add(&streams, "(ua{sv})", node, &stream);
    // One stream, the node id, with its size, origin position and source type.
    g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
    g_variant_builder_add(&results, "{sv}", "persist_mode", g_variant_new_uint32(2));
    g_variant_builder_add(&results, "{sv}", "restore_data",
                          g_variant_new("(suv)", "quillon-test", 1u, g_variant_new_string("monitor")));
    g_dbus_method_invocation_return_value(invocation, reply(0, &results));
}

// Serves both interfaces at kPath and dispatches on the method name alone; any unlisted name gets
// no reply.
void onCall(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    const std::string name = method;
    if (name == "CreateSession") {
        const char* session = nullptr;
        // Child 1 is session_handle, the path the portal expects the session object to be at.
        g_variant_get_child(parameters, 1, "&o", &session);
        GError* error = nullptr;
        Backend::Session entry;
        entry.registration = g_dbus_connection_register_object(bus, session, backend.sessionInfo->interfaces[0],
                                                               &kSessionVTable, nullptr, nullptr, &error);
        // A failed registration is ignored: the entry is still stored, with registration 0.
        if (error) g_error_free(error);
        // A CreateSession on an existing path replaces its entry.
        backend.sessions[session] = std::move(entry);
        g_dbus_method_invocation_return_value(invocation, reply(0, &results));
    } else if (name == "SelectSources") {
        const char* session = nullptr;
        GVariant* options = nullptr;
        g_variant_get_child(parameters, 1, "&o", &session);
        g_variant_get_child(parameters, 3, "@a{sv}", &options);
        GVariant* restore = g_variant_lookup_value(options, "restore_data", nullptr);
        // The pointer converts to bool, so restoring records only whether restore_data was
        // present; SelectSources for an unknown session changes nothing.
        if (auto it = backend.sessions.find(session); it != backend.sessions.end()) it->second.restoring = restore;
        if (restore) g_variant_unref(restore);
        g_variant_unref(options);
        g_dbus_method_invocation_return_value(invocation, reply(0, &results));
    } else if (name == "Start") {
        const char* session = nullptr;
        g_variant_get_child(parameters, 1, "&o", &session);
        start(invocation, session);
    } else if (name == "Answer") {
        // A code of 0 lets the next Start proceed normally.
        g_variant_get(parameters, "(u)", &backend.nextAnswer);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "SetFormat") {
        const char* format = nullptr;
        g_variant_get(parameters, "(&s)", &format);
        // "BGRx-linear-dmabuf" uses the same pixel format as "BGRx" and differs only by turning
        // dmaBuf on, through its suffix.
        const std::map<std::string, uint32_t> formats{{"BGRx", SPA_VIDEO_FORMAT_BGRx}, {"RGBx", SPA_VIDEO_FORMAT_RGBx},
                                                      {"NV12", SPA_VIDEO_FORMAT_NV12}, {"YUY2", SPA_VIDEO_FORMAT_YUY2},
                                                      {"BGRx-linear-dmabuf", SPA_VIDEO_FORMAT_BGRx}};
        auto it = formats.find(format);
        if (it == formats.end()) {
            // An unknown name becomes a D-Bus error whose message is that name, and the current
            // format stays as it was.
            return g_dbus_method_invocation_return_dbus_error(invocation, "org.quillon.TestPortal.Error", format);
        }
        backend.format = it->second;
        backend.dmaBuf = it->first.ends_with("dmabuf");
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "CloseSessions") {
        while (!backend.sessions.empty()) closeSession(backend.sessions.begin()->first, true);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Counts") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(uuu)", backend.asked, backend.restored, uint32_t(backend.sessions.size())));
    }
}

// The two named properties return 3; anything else, meaning version, returns 4.
GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                     GError**, gpointer) {
    const std::string name = property;
    if (name == "AvailableSourceTypes") return g_variant_new_uint32(3);
    if (name == "AvailableCursorModes") return g_variant_new_uint32(3);
    return g_variant_new_uint32(4);
}

const GDBusInterfaceVTable kVTable{onCall, onProperty, nullptr, {}};

}  // namespace

// Arguments are read in pairs, so "--size 1920x1080" sets both sides; sscanf stores only the
// fields it matches, so "800" would change only the width.
int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) std::sscanf(argv[i + 1], "%dx%d", &backend.width, &backend.height);
    }
    pw_init(&argc, &argv);
    backend.loop = pw_thread_loop_new("test-portal", nullptr);
    backend.context = pw_context_new(pw_thread_loop_get_loop(backend.loop), nullptr, 0);
    // The loop thread runs from here on, so the connect below must hold its lock.
    pw_thread_loop_start(backend.loop);
    pw_thread_loop_lock(backend.loop);
    backend.core = pw_context_connect(backend.context, nullptr, 0);
    pw_thread_loop_unlock(backend.loop);
    if (!backend.core) {
        std::fprintf(stderr, "quillon-test-portal: PipeWire can't be reached\n");
        return 1;
    }

    GError* error = nullptr;
    backend.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!backend.bus) {
        std::fprintf(stderr, "quillon-test-portal: no session bus: %s\n", error->message);
        return 1;
    }
    // Both XML texts are constants and are parsed without error checks.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    backend.sessionInfo = g_dbus_node_info_new_for_xml(kSessionInterface, nullptr);
    for (int i = 0; i < 2; ++i) {
        g_dbus_connection_register_object(backend.bus, kPath, info->interfaces[i], &kVTable, nullptr, nullptr, nullptr);
    }
    // The name is claimed after both objects exist, so calls arriving on it find them registered.
    g_bus_own_name_on_connection(backend.bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    // Runs until the process is killed; D-Bus handlers run on this loop and stream callbacks run
    // on the PipeWire thread.
    GMainLoop* loop = g_main_loop_new(nullptr, false);
    g_main_loop_run(loop);
    return 0;
}
