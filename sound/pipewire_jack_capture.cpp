/*
 * Captures what JACK programs play on PipeWire by opening a stereo capture stream of its own and
 * linking the programs' output ports into its left and right inputs. The constructor runs `open`
 * under the registry's lock. It syncs the graph, gathers feeds, creates and connects the stream,
 * waits for the stream's own ports, links each feed and watches for removals. `process` runs on
 * the loop thread for each buffer and hands samples with arrival-based host times to the handler.
 * `stop` tears down links, the stream and then the registry, and `ended_` tells the owner the
 * capture is over.
 */
#include "pipewire_jack_capture.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>

#include "base/app_error.h"
#include "base/host_time.h"
#include "sound/jack_programs.h"
#include "sound_texts.h"

namespace quillon {

// The hook stays registered with the stream until teardown, so it lives in its own allocation at
// one fixed address.
struct JackAppCapture::Hooks {
    spa_hook stream{};
};

JackAppCapture::JackAppCapture(const std::string& remote, const std::vector<uint32_t>& nodes,
                               SoundHandler handler)
    : handler_(std::move(handler)),
      registry_(std::make_unique<PipeWireRegistry>(remote, kQueueLabel)),
      hooks_(std::make_unique<Hooks>()),
      nodes_(nodes) {
    // A throwing constructor runs no destructor, so `stop` undoes whatever `open` built before the
    // error is rethrown.
    try {
        open(nodes);
    } catch (...) {
        stop();
        throw;
    }
}

JackAppCapture::~JackAppCapture() { stop(); }

void JackAppCapture::open(const std::vector<uint32_t>& nodes) {
    PipeWireRegistry::Lock hold(*registry_);
    // The sync waits until the server has answered everything sent before it, so the programs'
    // ports and links are in the graph before feeds are looked up. A broken connection or a
    // timeout fails here.
    if (!registry_->sync()) throw AppError(SoundTexts::jackSoundError(-EPIPE));
    std::vector<JackProgram::Feed> feeds;
    for (const uint32_t node : nodes) {
        const auto found = feedsOf(registry_->graph(), node);
        feeds.insert(feeds.end(), found.begin(), found.end());
    }
    // None of the nodes plays into a sound output, so there is nothing to hear.
    if (feeds.empty()) throw AppError(SoundTexts::kJackNotPlaying);

    // Not linked by the session manager: only the programs' ports are linked to it, below.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
        "Production", PW_KEY_NODE_NAME, "Quillon", PW_KEY_NODE_AUTOCONNECT, "false", nullptr);
    // Requests a quantum of 480/48000, that is 10 ms per fragment.
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%d/%d", kFragmentFrames, kRate);
    stream_ = pw_stream_new(registry_->core(), "Quillon", props);
    if (!stream_) throw AppError(SoundTexts::jackSoundError(-errno));
    // One static events table serves every capture; each callback finds its own capture through
    // the data pointer.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = [](void* data) { static_cast<JackAppCapture*>(data)->process(); };
        e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
            auto* self = static_cast<JackAppCapture*>(data);
            // Error or unconnected ends the capture; the signal wakes any waiter so it rechecks.
            if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
                self->ended_ = true;
            self->registry_->signal();
        };
        return e;
    }();
    pw_stream_add_listener(stream_, &hooks_->stream, &events, this);

    uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // Offers 32-bit float stereo at 48 kHz on FL and FR, so whatever the programs play arrives in
    // this one format.
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = kRate;
    format.channels = kChannels;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    // No autoconnect flag is passed, so only the links made below feed the stream. MAP_BUFFERS
    // gives `process` mapped sample memory.
    const int connected = pw_stream_connect(
        stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (connected < 0) throw AppError(SoundTexts::jackSoundError(connected));

    // The stream's own two input ports, once the registry has announced them.
    uint32_t left = 0, right = 0;
    // `waitUntil` releases the loop lock while waiting, so the loop thread can add the stream's
    // port globals. Left and right stay 0 until both inputs are seen.
    const bool ready = registry_->waitUntil([&] {
        const uint32_t own = pw_stream_get_node_id(stream_);
        // The stream has no node id until the server has made its node.
        if (own == SPA_ID_INVALID) return false;
        for (const auto& port : registry_->graph().ports) {
            if (port.node != own || port.output) continue;
            if (port.channel == "FL") left = port.id;
            if (port.channel == "FR") right = port.id;
        }
        return left != 0 && right != 0;
    });
    if (!ready) throw AppError(SoundTexts::jackSoundError(-ETIMEDOUT));
    // A both-side feed is linked to both inputs, a left one only to left and a right one only to
    // right; a mono port linked to FL and FR thus gets two links.
    for (const auto& feed : feeds) {
        if (feed.side != JackProgram::Side::right) link(feed.port, left);
        if (feed.side != JackProgram::Side::left) link(feed.port, right);
    }
    // A program that goes, or a daemon that does, ends the capture.
    registry_->onRemoved([this](uint32_t id) {
        // The registry reports id 0 when the core connection breaks. Removing a program's node
        // also ends the capture; removed ports or links alone do not.
        if (id == 0 || std::find(nodes_.begin(), nodes_.end(), id) != nodes_.end()) ended_ = true;
    });
}

void JackAppCapture::link(uint32_t outputPort, uint32_t inputPort) {
    const auto& ports = registry_->graph().ports;
    // An unknown port gives node 0.
    const auto nodeOf = [&](uint32_t port) {
        const auto it = std::find_if(ports.begin(), ports.end(),
                                     [port](const auto& p) { return p.id == port; });
        return it == ports.end() ? 0u : it->node;
    };
    // With linger off, the links go away with this client rather than outliving it.
    pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", nodeOf(outputPort));
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", nodeOf(inputPort));
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
    auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(
        registry_->core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (!proxy) throw AppError(SoundTexts::jackSoundError(-errno));
    // Kept so `stop` can destroy each link.
    links_.push_back(proxy);
}

// On the capture's thread, for every fragment the stream received. The thread is this capture's
// alone, so the handler runs right here, as a device capture's does on the server's thread.
void JackAppCapture::process() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer) return;
    const spa_data& data = buffer->buffer->datas[0];
    // Once ended, buffers are still taken and queued back, but their samples are dropped.
    if (data.data && data.chunk && !ended_) {
        // Clamps to the mapped size: offset 100 with maxsize 64 gives offset 64 and 0 bytes, so no
        // frames.
        const uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        const uint32_t bytes = std::min(data.chunk->size, data.maxsize - offset);
        const auto* samples =
            reinterpret_cast<const float*>(static_cast<const uint8_t*>(data.data) + offset);
        // A trailing partial frame is dropped: 20 bytes of stereo floats give 2 frames.
        const auto frames = int64_t(bytes / (kChannels * sizeof(float)));
        if (frames > 0) {
            // The clock learns of this fragment before the block's first frame is timed. For 480
            // frames from position 0 arriving at `now`, the time is `now` minus 10 ms.
            clock_.arrived(HostTime::now(), position_ + uint64_t(frames));
            handler_(samples, frames, kChannels, clock_.timeOf(position_));
            position_ += uint64_t(frames);
        }
    }
    pw_stream_queue_buffer(stream_, buffer);
}

void JackAppCapture::stop() {
    // After a first `stop` the registry is gone, so later calls, including the destructor's,
    // return here.
    if (!registry_) return;
    {
        PipeWireRegistry::Lock hold(*registry_);
        // The removal callback is cleared first so it no longer runs for this capture during
        // teardown.
        registry_->onRemoved({});
        for (pw_proxy* link : links_) pw_proxy_destroy(link);
        links_.clear();
        if (stream_) {
            pw_stream_disconnect(stream_);
            pw_stream_destroy(stream_);
            stream_ = nullptr;
        }
    }
    // Runs after the inner block has released the Lock, because destroying the registry stops and
    // destroys the loop that Lock holds.
    registry_.reset();
    ended_ = true;
}

}  // namespace quillon
