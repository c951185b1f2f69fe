/*
 * Owns a PulseAudio threaded main loop and a context that ready makes on demand. Callers hold Lock
 * while using it. The waits use pa_threaded_mainloop_wait, which lets go of the lock while the
 * loop thread runs callbacks. stateChanged, subscribed and the streams' and lists' callbacks wake
 * the waiters through signal. Once ready, the context subscribes to sink-input events, and
 * subscribed passes each removal to the registered listeners.
 */
#include "pulse_connection.h"

#include <stdexcept>

namespace quillon {

namespace {
constexpr const char* kClientName = "Quillon";
constexpr const char* kLoopName = "quillon.pulse";

// True once connecting is over, whether it succeeded or failed.
bool settled(pa_context_state_t state) {
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}
}  // namespace

PulseConnection::PulseConnection(std::string server) : server_(std::move(server)) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw std::runtime_error("pa_threaded_mainloop_new failed");
    pa_threaded_mainloop_set_name(loop_, kLoopName);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("pa_threaded_mainloop_start failed");
    }
}

PulseConnection::~PulseConnection() {
    {
        // The context is torn down under the lock. pa_threaded_mainloop_stop is called only after
        // the lock is let go, as libpulse requires.
        Lock hold(*this);
        disconnect();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::disconnect() {
    if (!context_) return;
    // The callbacks are cleared first, so nothing calls back into this object once the context is
    // gone.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

pa_context* PulseConnection::ready() {
    // Only a ready context is kept. One that is still connecting, has failed or was dropped is
    // replaced.
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
    disconnect();
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kClientName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, kClientID);
    context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kClientName, properties);
    pa_proplist_free(properties);
    // Null when the context could not be made.
    if (!context_) return nullptr;
    pa_context_set_state_callback(context_, &PulseConnection::stateChanged, this);
    // Never start a server of our own: a missing server is an ordinary failure.
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return nullptr;
    }
    // Waits for ready or failure; stateChanged wakes each check.
    waitUntil([this] { return settled(pa_context_get_state(context_)); });
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return nullptr;
    pa_context_set_subscribe_callback(context_, &PulseConnection::subscribed, this);
    // The subscription is started but not waited on, and its result is not checked.
    pa_operation_unref(
        pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    return context_;
}

int PulseConnection::lastError() const {
    return context_ ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
}

void PulseConnection::wait(pa_operation* operation) {
    if (!operation) return;
    waitUntil([&] {
        // Also stops when the server goes, so a dead context cannot leave the caller waiting.
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
               pa_context_get_state(context_) != PA_CONTEXT_READY;
    });
    pa_operation_unref(operation);
}

void PulseConnection::waitUntil(const std::function<bool()>& done) {
    while (!done()) pa_threaded_mainloop_wait(loop_);
}

void PulseConnection::signal() { pa_threaded_mainloop_signal(loop_, 0); }

int PulseConnection::onSinkInputRemoved(std::function<void(uint32_t)> listener) {
    listeners_[nextListener_] = std::move(listener);
    // Ids start at 1 and only grow, so 0 can mean no listener.
    return nextListener_++;
}

void PulseConnection::removeListener(int id) { listeners_.erase(id); }

void PulseConnection::stateChanged(pa_context*, void* self) {
    static_cast<PulseConnection*>(self)->signal();
}

void PulseConnection::subscribed(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                                 void* self) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE) return;
    auto* connection = static_cast<PulseConnection*>(self);
    // Runs on the loop thread with its lock held.
    for (auto& [id, listener] : connection->listeners_) listener(index);
}

}  // namespace quillon
