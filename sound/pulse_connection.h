#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quillon {

// The program's one connection to the sound server (PulseAudio, or PipeWire's pulse server):
// a threaded main loop whose thread runs every stream callback. A connection that the server
// dropped is made again on the next use.
class PulseConnection {
  public:
    // How this program names itself to the server; its own streams are known by it.
    static constexpr const char* kClientID = "org.quillon.Quillon";

    // `server` empty: the server the environment names (PULSE_SERVER), else the user's default.
    explicit PulseConnection(std::string server = "");
    ~PulseConnection();

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the main loop's lock; everything below is called while one is held.
    class Lock {
      public:
        explicit Lock(PulseConnection& connection) : loop_(connection.loop_) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

    // A ready context, connecting first when there is none; null when no server answers.
    pa_context* ready();
    // The context's last error (a PA_ERR_ code); PA_ERR_CONNECTIONREFUSED when there is none.
    int lastError() const;
    // Waits until `operation` is done or the server went away, then releases it.
    void wait(pa_operation* operation);
    // Waits until `done` holds; callbacks wake the waiter with `signal`.
    void waitUntil(const std::function<bool()>& done);
    void signal();

    // Called on the loop's thread when a sink input goes away. Returns the id to remove it with.
    int onSinkInputRemoved(std::function<void(uint32_t index)> listener);
    void removeListener(int id);

  private:
    static void stateChanged(pa_context* context, void* self);
    static void subscribed(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                           void* self);
    void disconnect();

    const std::string server_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::map<int, std::function<void(uint32_t)>> listeners_;  // under the loop's lock
    int nextListener_ = 1;
};

}  // namespace quillon
