#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "sound/arrival_clock.h"
#include "sound/audio_devices.h"
#include "sound/pulse_connection.h"
#include "sound/sound_input.h"

namespace quillon {

// The capture of one input device: a float32 record stream at the device's own rate and
// channel count, in fragments of about 10 ms, each delivered to the handler on the sound
// server's thread with the host time of its first frame.
class AudioCapture : public SoundInput {
  public:
    static constexpr int64_t kMaxFrames = 8192;  // the largest block; larger pieces are cut

    // Builds and starts the capture. Throws AppError.
    AudioCapture(std::shared_ptr<PulseConnection> connection, const AudioDevice& device,
                 SoundHandler handler);
    ~AudioCapture() override;

    void stop() override;
    bool ended() const override { return ended_.load(); }

    const int64_t channels;
    const double sampleRate;

  private:
    static void readable(pa_stream* stream, size_t bytes, void* self);
    static void stateChanged(pa_stream* stream, void* self);
    void take(const float* samples, int64_t frames);
    void deliver();

    std::shared_ptr<PulseConnection> connection_;
    SoundHandler handler_;
    pa_stream* stream_ = nullptr;  // under the connection's lock
    std::vector<float> data_;
    const int64_t blockFrames_;  // one fragment
    int64_t filled_ = 0;         // frames waiting in data_
    uint64_t position_ = 0;      // frames read since the start
    ArrivalClock clock_;
    std::atomic<bool> ended_{false};
};

}  // namespace quillon
