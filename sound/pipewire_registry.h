#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sound/jack_programs.h"

struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_thread_loop;

namespace quillon {

// A connection to the PipeWire daemon on a thread of its own, with the nodes, ports and links
// its registry announced kept as plain records. Everything below runs with the lock held.
class PipeWireRegistry {
  public:
    // `remote` empty: the daemon the environment names (PIPEWIRE_REMOTE, else pipewire-0 in the
    // runtime folder); otherwise the path of its socket. The thread takes `threadName`. Throws
    // AppError when no daemon answers.
    PipeWireRegistry(const std::string& remote, const std::string& threadName);
    ~PipeWireRegistry();

    PipeWireRegistry(const PipeWireRegistry&) = delete;
    PipeWireRegistry& operator=(const PipeWireRegistry&) = delete;

    class Lock {
      public:
        explicit Lock(PipeWireRegistry& registry);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pw_thread_loop* loop_;
    };

    // Waits until the daemon has answered what was asked so far, so the graph holds every
    // global announced before the call. False when it did not answer in time or went away.
    bool sync();
    // Waits until `done` holds, the daemon went away or the time is up; `signal` wakes it.
    bool waitUntil(const std::function<bool()>& done);
    void signal();
    // Whether the daemon still answers.
    bool connected() const { return !broken_; }

    const PipeWireGraph& graph() const { return graph_; }
    pw_core* core() const { return core_; }
    // Called on the thread when a node goes away, or with 0 when the daemon did.
    void onRemoved(std::function<void(uint32_t id)> removed) { removed_ = std::move(removed); }

  private:
    struct Hooks;

    static constexpr double kWaitSeconds = 3.0;

    void release();

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    PipeWireGraph graph_;
    std::function<void(uint32_t)> removed_;
    int doneSequence_ = -1;
    bool broken_ = false;
};

}  // namespace quillon
