/*
 * Opens and tears down PulseAudio record streams on a PulseConnection. connectRecord blocks until
 * the new stream leaves the creating state and returns it only when it is ready. disconnectRecord
 * serves both connectRecord's failure paths and the owner's teardown.
 */
#include "pulse_stream.h"

namespace quillon {

namespace {
constexpr const char* kStreamName = "Quillon capture";
}

pa_stream* connectRecord(PulseConnection& connection, const std::string& source,
                         const pa_sample_spec& sampleFormat, const pa_channel_map* map,
                         uint32_t monitorOf, void* owner, pa_stream_request_cb_t readable,
                         pa_stream_notify_cb_t stateChanged, int& error) {
    pa_context* context = connection.ready();
    if (!context) {
        error = connection.lastError();
        return nullptr;
    }
    pa_stream* stream = pa_stream_new(context, kStreamName, &sampleFormat, map);
    if (!stream) {
        error = connection.lastError();
        return nullptr;
    }
    // With a sink input index, the stream records only that sink input's sound instead of
    // everything on the source.
    if (monitorOf != PA_INVALID_INDEX) pa_stream_set_monitor_stream(stream, monitorOf);
    pa_stream_set_state_callback(stream, stateChanged, owner);
    pa_stream_set_read_callback(stream, readable, owner);
    // The fragment is sized from the sample spec: at 48000 Hz, two float32 channels, 10 ms is 480
    // frames × 8 bytes = 3840 bytes.
    pa_buffer_attr attr;
    // uint32_t(-1) leaves each of these fields to the server; only fragsize is asked for.
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    // Without a fragment size the servers hand over seconds at a time.
    attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(kFragmentSeconds * 1e6), &sampleFormat));
    // ADJUST_LATENCY lets the server size its latency from fragsize. DONT_MOVE makes the stream
    // end, instead of being moved to another source, when its source goes away.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) {
        error = connection.lastError();
        disconnectRecord(stream);
        return nullptr;
    }
    // Any state other than creating ends the wait, including failed or terminated; only ready
    // counts as success below.
    connection.waitUntil([&] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        error = connection.lastError();
        disconnectRecord(stream);
        return nullptr;
    }
    return stream;
}

void disconnectRecord(pa_stream* stream) {
    if (!stream) return;
    // The callbacks are cleared first, so no read or state callback reaches the owner once this
    // returns, even while the owner is being destroyed.
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    // Only a stream that is still creating or ready is disconnected; a failed or terminated one
    // needs just the unref.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    // Drops the reference that pa_stream_new handed out.
    pa_stream_unref(stream);
}

}  // namespace quillon
