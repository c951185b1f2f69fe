#pragma once

#include <string>

#include "sound/pulse_connection.h"

namespace quillon {

inline constexpr double kFragmentSeconds = 0.010;

// A float32 record stream on `source` asking for about 10 ms fragments, not moved elsewhere
// when its source goes. `monitorOf`: the sink input to take the sound of, or PA_INVALID_INDEX.
// Returns null, with the server's error in `error`, when it cannot be made or connected.
pa_stream* connectRecord(PulseConnection& connection, const std::string& source,
                         const pa_sample_spec& sampleFormat, const pa_channel_map* map,
                         uint32_t monitorOf, void* owner, pa_stream_request_cb_t readable,
                         pa_stream_notify_cb_t stateChanged, int& error);

// Stops the callbacks and lets the stream go; under the connection's lock.
void disconnectRecord(pa_stream* stream);

}  // namespace quillon
