#pragma once

#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "sound/arrival_clock.h"
#include "sound/block_ring.h"
#include "sound/pulse_connection.h"
#include "sound/sound_input.h"

namespace quillon {

// The capture of other applications' sound: one application through monitor streams of its
// sink inputs, mixed into one stereo block, or every application through the default sink's
// monitor. The tapped sound keeps playing. Blocks are mixed on the sound server's thread and
// handed, without a lock or an allocation, to the queue "quillon.apptap", where the handler runs.
class AppAudioCapture : public AppSoundInput {
  public:
    static constexpr int64_t kMaxFrames = 16384;  // the largest block
    static constexpr int64_t kChannels = 2;
    static constexpr int kQueuedBlocks = 8;  // blocks waiting for the handler; more are dropped
    static constexpr const char* kQueueLabel = "quillon.apptap";

    // `objects`: sink inputs of one application; empty: every application. Builds and starts
    // the capture. Throws AppError.
    AppAudioCapture(std::shared_ptr<PulseConnection> connection,
                    const std::vector<uint32_t>& objects, SoundHandler handler);
    ~AppAudioCapture() override;

    void stop() override;
    bool ended() const override { return live_.load() == 0; }
    double sampleRate() const override { return sampleRate_; }
    int64_t channels() const override { return kChannels; }

  private:
    struct Tap;

    void open(const std::vector<uint32_t>& objects);
    void addTap(const std::string& source, uint32_t sinkInput, int& error);
    void end(Tap& tap);
    void pump();
    void run();

    std::shared_ptr<PulseConnection> connection_;
    SoundHandler handler_;
    double sampleRate_ = 48000;
    int64_t blockFrames_ = 480;
    std::vector<std::unique_ptr<Tap>> taps_;  // under the connection's lock
    int listener_ = 0;
    std::atomic<int> live_{0};

    BlockRing ring_{kQueuedBlocks, kMaxFrames, kChannels};
    std::counting_semaphore<> wake_{0};
    std::atomic<bool> stopping_{false};
    std::thread queue_;
};

}  // namespace quillon
