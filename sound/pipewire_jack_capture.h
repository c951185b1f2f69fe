#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "sound/arrival_clock.h"
#include "sound/pipewire_registry.h"
#include "sound/sound_input.h"

struct pw_proxy;
struct pw_stream;

namespace quillon {

// The sound of JACK programs on PipeWire (pipewire-jack): a capture stream of ours whose left and
// right inputs are linked to the programs' ports that play into a sound output, so it hears
// exactly what they play there, mixed. The pulse server shows these programs as no stream, so
// no monitor stream can take their sound. Blocks are handed to the handler on the capture's own
// thread, "quillon.apptap".
class JackAppCapture : public AppSoundInput {
  public:
    static constexpr const char* kQueueLabel = "quillon.apptap";
    static constexpr int kRate = 48000;  // Hz; PipeWire converts from the graph's rate
    static constexpr int64_t kChannels = 2;
    static constexpr int kFragmentFrames = 480;  // 10 ms

    // `nodes`: the PipeWire nodes of the programs. Builds and starts the capture. Throws AppError.
    JackAppCapture(const std::string& remote, const std::vector<uint32_t>& nodes,
                   SoundHandler handler);
    ~JackAppCapture() override;

    void stop() override;
    bool ended() const override { return ended_.load(); }
    double sampleRate() const override { return kRate; }
    int64_t channels() const override { return kChannels; }

  private:
    struct Hooks;

    void open(const std::vector<uint32_t>& nodes);
    void link(uint32_t outputPort, uint32_t inputPort);
    void process();

    SoundHandler handler_;
    std::unique_ptr<PipeWireRegistry> registry_;
    std::unique_ptr<Hooks> hooks_;
    pw_stream* stream_ = nullptr;
    std::vector<pw_proxy*> links_;
    std::vector<uint32_t> nodes_;
    std::atomic<bool> ended_{false};
    ArrivalClock clock_{kRate};  // on the capture's thread
    uint64_t position_ = 0;      // frames handed over; on the capture's thread
};

}  // namespace quillon
