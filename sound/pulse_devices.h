#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sound/app_audio.h"
#include "sound/audio_devices.h"
#include "sound/jack_programs.h"
#include "sound/pulse_connection.h"

namespace quillon {

// What the sound server lists, read under the connection's lock.
namespace PulseDevices {

// The sources that are not monitors (every application's sound is its own choice), then the
// sinks. A source with no channels or an impossible rate is left out.
std::vector<AudioDevice> all(PulseConnection& connection);

// The streams that play now, one per sink input.
std::vector<AudioProcess> processes(PulseConnection& connection);

// The JACK programs PipeWire's pulse server knows as clients (through pipewire-jack), with their
// PipeWire client ids; they play through no sink input. Empty on PulseAudio.
std::vector<PipeWireGraph::Client> jackClients(PulseConnection& connection);

struct Source {
    std::string name;
    pa_sample_spec sampleFormat{};
    pa_channel_map map{};
};
// The source with this index, or the monitor of the sink with this index.
std::optional<Source> source(PulseConnection& connection, uint32_t index);
std::optional<Source> monitorOfSink(PulseConnection& connection, uint32_t sinkIndex);
// The monitor of the default sink.
std::optional<Source> defaultMonitor(PulseConnection& connection);
// The sink a sink input plays on, or none when it has gone.
std::optional<uint32_t> sinkOf(PulseConnection& connection, uint32_t sinkInput);

}  // namespace PulseDevices

}  // namespace quillon
