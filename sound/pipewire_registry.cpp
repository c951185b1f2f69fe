/*
 * Keeps a live copy of the PipeWire graph on a thread loop of its own. The constructor starts the
 * loop, connects to the named remote or the default one, and listens to core and registry events.
 * Node, port and link globals are added to the graph, removals erase them, and every event signals
 * the loop so waiters recheck. Callers hold a Lock while they read the graph or wait. `sync` and
 * `waitUntil` give up at the deadline or when the core reports a broken pipe.
 */
#include "pipewire_registry.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "base/app_error.h"
#include "sound_texts.h"

namespace quillon {

namespace {

void initPipeWire() {
    static std::once_flag once;
    // Runs `pw_init` once per process, however many registries are made.
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::string text(const spa_dict* props, const char* key) {
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

uint32_t number(const spa_dict* props, const char* key) {
    const std::string value = text(props, key);
    // A missing or empty property reads as 0; `strtoul` stops at the first non-digit, so "42abc"
    // gives 42.
    return value.empty() ? 0 : uint32_t(std::strtoul(value.c_str(), nullptr, 10));
}

template <typename Record>
void eraseID(std::vector<Record>& records, uint32_t id) {
    std::erase_if(records, [id](const Record& record) { return record.id == id; });
}

}  // namespace

struct PipeWireRegistry::Hooks {
    spa_hook core{};
    spa_hook registry{};
};

// While this is held the loop thread runs no callbacks, so the graph does not change under the
// reader.
PipeWireRegistry::Lock::Lock(PipeWireRegistry& registry) : loop_(registry.loop_) {
    pw_thread_loop_lock(loop_);
}
PipeWireRegistry::Lock::~Lock() { pw_thread_loop_unlock(loop_); }

PipeWireRegistry::PipeWireRegistry(const std::string& remote, const std::string& threadName)
    : hooks_(std::make_unique<Hooks>()) {
    initPipeWire();
    loop_ = pw_thread_loop_new(threadName.c_str(), nullptr);
    if (!loop_) throw AppError(SoundTexts::jackSoundError(-ENOMEM));
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    // `release` checks each pointer, so it undoes just what was made.
    if (!context_ || pw_thread_loop_start(loop_) != 0) {
        release();
        throw AppError(SoundTexts::jackSoundError(-ENOMEM));
    }
    // The loop thread is already running, so the connection and listeners are set up under its
    // lock.
    pw_thread_loop_lock(loop_);
    pw_properties* props = remote.empty() ? nullptr
                                          : pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr);
    core_ = pw_context_connect(context_, props, 0);
    if (!core_) {
        // `errno` is read before unlock and `release` can change it.
        const int error = -errno;
        pw_thread_loop_unlock(loop_);
        release();
        throw AppError(SoundTexts::jackSoundError(error));
    }

    static const pw_core_events coreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = [](void* data, uint32_t id, int seq) {
            auto* self = static_cast<PipeWireRegistry*>(data);
            // Keeps the highest finished sync sequence for `sync` to compare against.
            if (id == PW_ID_CORE) self->doneSequence_ = std::max(self->doneSequence_, seq);
            self->signal();
        };
        events.error = [](void* data, uint32_t id, int, int res, const char*) {
            auto* self = static_cast<PipeWireRegistry*>(data);
            // A broken pipe on the core means the daemon is gone: waiters fail and the removal
            // callback hears id 0.
            if (id == PW_ID_CORE && res == -EPIPE) {
                self->broken_ = true;
                if (self->removed_) self->removed_(0);
            }
            self->signal();
        };
        return events;
    }();
    pw_core_add_listener(core_, &hooks_->core, &coreEvents, this);

    static const pw_registry_events registryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        // Appends each node, port and link global; other kinds are ignored. A port is an output
        // when its direction is "out" and audio when its DSP format mentions audio.
        events.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                           const spa_dict* props) {
            auto& graph = static_cast<PipeWireRegistry*>(data)->graph_;
            const std::string kind = type ? type : "";
            if (kind == PW_TYPE_INTERFACE_Node) {
                graph.nodes.push_back({id, number(props, PW_KEY_CLIENT_ID),
                                       text(props, PW_KEY_NODE_NAME), text(props, PW_KEY_MEDIA_CLASS)});
            } else if (kind == PW_TYPE_INTERFACE_Port) {
                graph.ports.push_back({id, number(props, PW_KEY_NODE_ID),
                                       text(props, PW_KEY_PORT_DIRECTION) == "out",
                                       text(props, PW_KEY_FORMAT_DSP).find("audio") != std::string::npos,
                                       text(props, PW_KEY_AUDIO_CHANNEL)});
            } else if (kind == PW_TYPE_INTERFACE_Link) {
                graph.links.push_back({id, number(props, PW_KEY_LINK_OUTPUT_PORT),
                                       number(props, PW_KEY_LINK_INPUT_PORT)});
            }
            static_cast<PipeWireRegistry*>(data)->signal();
        };
        events.global_remove = [](void* data, uint32_t id) {
            auto* self = static_cast<PipeWireRegistry*>(data);
            // Tested before erasing, since only a node's removal is passed on.
            const bool node = std::any_of(self->graph_.nodes.begin(), self->graph_.nodes.end(),
                                          [id](const auto& n) { return n.id == id; });
            eraseID(self->graph_.nodes, id);
            eraseID(self->graph_.ports, id);
            eraseID(self->graph_.links, id);
            if (node && self->removed_) self->removed_(id);
            self->signal();
        };
        return events;
    }();
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &hooks_->registry, &registryEvents, this);
    pw_thread_loop_unlock(loop_);
}

PipeWireRegistry::~PipeWireRegistry() { release(); }

void PipeWireRegistry::release() {
    if (!loop_) return;
    // Stopped first: no callback runs while the objects go.
    pw_thread_loop_stop(loop_);
    // Runs after the loop thread has stopped, and in reverse order of making: registry proxy,
    // core, context, loop.
    if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
    registry_ = nullptr;
    core_ = nullptr;
    context_ = nullptr;
    loop_ = nullptr;
}

// Wakes threads waiting on the loop without waiting for them to accept.
void PipeWireRegistry::signal() { pw_thread_loop_signal(loop_, false); }

// Needs the Lock held. Each timed wait gives up the lock for at most one second, so events run
// between checks. Returns false once the core is broken or `kWaitSeconds` have passed.
bool PipeWireRegistry::waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(kWaitSeconds));
    while (!done()) {
        if (broken_ || std::chrono::steady_clock::now() >= deadline) return false;
        pw_thread_loop_timed_wait(loop_, 1);
    }
    return true;
}

bool PipeWireRegistry::sync() {
    // `pw_core_sync` returns the sequence the done event will carry; once `doneSequence_` reaches
    // it, the server has answered everything sent before.
    const int sequence = pw_core_sync(core_, PW_ID_CORE, 0);
    return waitUntil([&] { return doneSequence_ >= sequence; });
}

}  // namespace quillon
