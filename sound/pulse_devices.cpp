/*
 * Reads the sound server's introspection lists and turns their entries into the program's device,
 * process, client and source records. Each query goes through list, which gets a ready context and
 * starts the call. The call's callback passes each entry to a lambda and signals at the list's
 * end, while list waits; the caller holds the connection's lock. A monitor is found in two steps:
 * the sink's monitor_source_name, then a source lookup by that name. defaultMonitor first asks the
 * server for the default sink's name. With no server answering, each query gives an empty list or
 * no value.
 */
#include "pulse_devices.h"

namespace quillon {

namespace {

// Formats with rates outside 1000..768000 Hz, or with no channels, are left out by usable.
constexpr uint32_t kLowestRate = 1000;     // Hz; below this a rate is a fault
constexpr uint32_t kHighestRate = 768000;  // Hz

bool usable(const pa_sample_spec& sampleFormat) {
    return sampleFormat.channels > 0 && sampleFormat.rate >= kLowestRate &&
           sampleFormat.rate <= kHighestRate;
}

std::string nameOf(const char* description, const char* name) {
    // The description is preferred, then the name, then "Unknown".
    if (description && *description) return description;
    if (name && *name) return name;
    return "Unknown";
}

std::string property(const pa_proplist* properties, const char* key) {
    // A null property list or a missing key gives an empty string.
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

// Runs one introspection call and waits for its list to end.
template <typename Info, typename Start, typename Take>
void list(PulseConnection& connection, Start start, Take take) {
    pa_context* context = connection.ready();
    if (!context) return;
    // Lives on this stack frame, which outlasts the call because wait returns only once the list
    // has ended.
    struct Call {
        PulseConnection* connection;
        Take* take;
    } call{&connection, &take};
    // eol is nonzero at the list's end and on failure; either way the waiter is woken.
    auto callback = [](pa_context*, const Info* info, int eol, void* data) {
        auto* c = static_cast<Call*>(data);
        if (eol == 0 && info) (*c->take)(*info);
        if (eol != 0) c->connection->signal();
    };
    // The unary plus turns the capture-free lambda into the plain function pointer the C call
    // takes.
    connection.wait(start(context, +callback, &call));
}

std::optional<PulseDevices::Source> sourceBy(PulseConnection& connection, uint32_t index,
                                             const char* name) {
    std::optional<PulseDevices::Source> found;
    list<pa_source_info>(
        connection,
        [&](pa_context* c, pa_source_info_cb_t cb, void* d) {
            // By name when one is given; the index is then not used.
            return name ? pa_context_get_source_info_by_name(c, name, cb, d)
                        : pa_context_get_source_info_by_index(c, index, cb, d);
        },
        [&](const pa_source_info& info) {
            // A lookup by index or name reports at most one entry.
            found = PulseDevices::Source{info.name, info.sample_spec, info.channel_map};
        });
    return found;
}

}  // namespace

std::vector<AudioDevice> PulseDevices::all(PulseConnection& connection) {
    std::vector<AudioDevice> devices;
    list<pa_source_info>(
        connection, pa_context_get_source_info_list, [&](const pa_source_info& info) {
            // Monitors and sources with unusable formats are skipped.
            if (info.monitor_of_sink != PA_INVALID_INDEX || !usable(info.sample_spec)) return;
            devices.push_back({info.index, nameOf(info.description, info.name),
                               info.sample_spec.channels, 0, double(info.sample_spec.rate)});
        });
    list<pa_sink_info>(connection, pa_context_get_sink_info_list, [&](const pa_sink_info& info) {
        if (!usable(info.sample_spec)) return;
        devices.push_back({info.index, nameOf(info.description, info.name), 0,
                           info.sample_spec.channels, double(info.sample_spec.rate)});
    });
    return devices;
}

std::vector<AudioProcess> PulseDevices::processes(PulseConnection& connection) {
    std::vector<AudioProcess> processes;
    list<pa_sink_input_info>(
        connection, pa_context_get_sink_input_info_list, [&](const pa_sink_input_info& info) {
            AudioProcess process;
            process.object = info.index;
            const std::string pid = property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
            // Parsed as base 10; a missing property gives 0, and so does text that is not a
            // number.
            process.pid = pid.empty() ? 0 : int32_t(std::strtol(pid.c_str(), nullptr, 10));
            process.appID = property(info.proplist, PA_PROP_APPLICATION_ID);
            process.binary = property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            process.name = property(info.proplist, PA_PROP_APPLICATION_NAME);
            // A corked stream counts as not playing.
            process.playing = !info.corked;
            processes.push_back(std::move(process));
        });
    return processes;
}

std::vector<PipeWireGraph::Client> PulseDevices::jackClients(PulseConnection& connection) {
    std::vector<PipeWireGraph::Client> clients;
    list<pa_client_info>(connection, pa_context_get_client_info_list, [&](const pa_client_info& info) {
        if (property(info.proplist, "client.api") != "jack") return;
        const std::string id = property(info.proplist, "object.id");
        const std::string pid = property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
        // A client without an object.id is left out.
        if (id.empty()) return;
        clients.push_back({uint32_t(std::strtoul(id.c_str(), nullptr, 10)), "jack",
                           pid.empty() ? 0 : int32_t(std::strtol(pid.c_str(), nullptr, 10))});
    });
    return clients;
}

std::optional<PulseDevices::Source> PulseDevices::source(PulseConnection& connection,
                                                         uint32_t index) {
    return sourceBy(connection, index, nullptr);
}

std::optional<PulseDevices::Source> PulseDevices::monitorOfSink(PulseConnection& connection,
                                                                uint32_t sinkIndex) {
    std::string monitor;
    list<pa_sink_info>(
        connection,
        [&](pa_context* c, pa_sink_info_cb_t cb, void* d) {
            return pa_context_get_sink_info_by_index(c, sinkIndex, cb, d);
        },
        [&](const pa_sink_info& info) {
            // Empty when the sink has no monitor name, which makes the result none.
            monitor = info.monitor_source_name ? info.monitor_source_name : "";
        });
    if (monitor.empty()) return std::nullopt;
    return sourceBy(connection, PA_INVALID_INDEX, monitor.c_str());
}

std::optional<PulseDevices::Source> PulseDevices::defaultMonitor(PulseConnection& connection) {
    pa_context* context = connection.ready();
    if (!context) return std::nullopt;
    struct Call {
        PulseConnection* connection;
        std::string sink;
    } call{&connection, {}};
    connection.wait(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* c = static_cast<Call*>(data);
            // A null info (a failed query) leaves the name empty, so the result is none.
            if (info && info->default_sink_name) c->sink = info->default_sink_name;
            // Signalled whether or not the query succeeded, so the wait always ends.
            c->connection->signal();
        },
        &call));
    if (call.sink.empty()) return std::nullopt;
    std::string monitor;
    list<pa_sink_info>(
        connection,
        [&](pa_context* c, pa_sink_info_cb_t cb, void* d) {
            return pa_context_get_sink_info_by_name(c, call.sink.c_str(), cb, d);
        },
        [&](const pa_sink_info& info) {
            monitor = info.monitor_source_name ? info.monitor_source_name : "";
        });
    if (monitor.empty()) return std::nullopt;
    return sourceBy(connection, PA_INVALID_INDEX, monitor.c_str());
}

std::optional<uint32_t> PulseDevices::sinkOf(PulseConnection& connection, uint32_t sinkInput) {
    std::optional<uint32_t> sink;
    list<pa_sink_input_info>(
        connection,
        [&](pa_context* c, pa_sink_input_info_cb_t cb, void* d) {
            return pa_context_get_sink_input_info(c, sinkInput, cb, d);
        },
        [&](const pa_sink_input_info& info) { sink = info.sink; });
    return sink;
}

}  // namespace quillon
