/*
 * Implements SoundService over one shared PulseConnection and locks it only while a list is being
 * read. apps() merges the pulse server's streams with the JACK programs that PipeWire's graph
 * shows playing into an output. JACK entries get kJackNode set on their node id so that
 * captureApps can route them later. A capture goes to JACK capture only when every requested
 * object carries that bit. Every other request goes to the pulse app capture, which shares the
 * connection through the shared_ptr.
 */
#include "pulse_sound_service.h"

#include <unistd.h>

#include <algorithm>

#include "base/app_error.h"
#include "pipewire_jack_capture.h"
#include "pipewire_registry.h"
#include "pulse_app_capture.h"
#include "pulse_capture.h"
#include "pulse_connection.h"
#include "pulse_devices.h"

namespace quillon {

namespace {

// A JACK program's node among the stream objects: PipeWire ids are far below this bit, and sink
// inputs never reach it.
constexpr uint32_t kJackNode = 0x8000'0000u;

class PulseSoundService : public SoundService {
  public:
    // The connection is made here and shared with every capture; pipewire_ is kept as the socket
    // path for each later registry and JACK capture.
    PulseSoundService(std::string server, std::string pipewire)
        : connection_(std::make_shared<PulseConnection>(std::move(server))),
          pipewire_(std::move(pipewire)) {}

    std::vector<AudioDevice> devices() override {
        PulseConnection::Lock hold(*connection_);
        return PulseDevices::all(*connection_);
    }

    std::vector<AudioApp> apps() override {
        std::vector<AudioProcess> processes;
        std::vector<PipeWireGraph::Client> jack;
        {
            PulseConnection::Lock hold(*connection_);
            processes = PulseDevices::processes(*connection_);
            jack = PulseDevices::jackClients(*connection_);
        }
        // Only the pulse server's list says whether PipeWire is asked at all.
        if (!jack.empty()) {
            for (auto& program : jackProgramsNow(std::move(jack))) {
                // The node id is tagged so captureApps can tell it from a sink input: node 57
                // becomes 0x8000'0039, and captureApps clears the bit back to 57.
                processes.push_back({kJackNode | program.node, program.pid,
                                     kJackAppPrefix + program.name, "", program.name, false});
            }
        }
        return groupApps(processes, int32_t(getpid()), PulseConnection::kClientID);
    }

    std::unique_ptr<SoundInput> captureDevice(const AudioDevice& device,
                                              SoundHandler handler) override {
        return std::make_unique<AudioCapture>(connection_, device, std::move(handler));
    }

    std::unique_ptr<AppSoundInput> captureApps(const std::vector<uint32_t>& objects,
                                               SoundHandler handler) override {
        const auto isJack = [](uint32_t object) { return (object & kJackNode) != 0; };
        // An empty list, which means every application, goes to the pulse capture, and so does a
        // list that mixes pulse and JACK objects.
        if (objects.empty() || !std::all_of(objects.begin(), objects.end(), isJack))
            return std::make_unique<AppAudioCapture>(connection_, objects, std::move(handler));
        std::vector<uint32_t> nodes;
        // Clearing the tag bit gives back the PipeWire node id that apps() stored.
        for (const uint32_t object : objects) nodes.push_back(object & ~kJackNode);
        return std::make_unique<JackAppCapture>(pipewire_, nodes, std::move(handler));
    }

  private:
    // The nodes of these clients that play into a sound output, as PipeWire's graph has them.
    // None when PipeWire cannot be asked.
    std::vector<JackProgram> jackProgramsNow(std::vector<PipeWireGraph::Client> clients) {
        // Each call opens a fresh registry whose thread is named kListingThread. An AppError from
        // it and a failed sync both give an empty list, so apps() still returns the pulse streams.
        try {
            PipeWireRegistry registry(pipewire_, kListingThread);
            PipeWireRegistry::Lock hold(registry);
            if (!registry.sync()) return {};
            PipeWireGraph graph = registry.graph();
            // The graph's own client list is replaced by the clients the pulse server reported, so
            // only those are matched to nodes.
            graph.clients = std::move(clients);
            return jackPrograms(graph);
        } catch (const AppError&) {
            return {};
        }
    }

    static constexpr const char* kListingThread = "quillon.jacklist";

    std::shared_ptr<PulseConnection> connection_;
    const std::string pipewire_;
};

}  // namespace

std::shared_ptr<SoundService> makePulseSoundService(std::string server, std::string pipewire) {
    return std::make_shared<PulseSoundService>(std::move(server), std::move(pipewire));
}

}  // namespace quillon
