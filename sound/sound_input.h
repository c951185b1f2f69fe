#pragma once

#include <cstdint>
#include <functional>

namespace quillon {

// One block of captured sound: `frames` × `channels` interleaved samples (channel c of frame f
// at f × channels + c), valid only during the call, and the host ticks of the first frame.
using SoundHandler =
    std::function<void(const float* samples, int64_t frames, int64_t channels, uint64_t hostTime)>;

// A running sound source. The owner stops it before dropping it; stopping twice is harmless.
class SoundInput {
  public:
    virtual ~SoundInput() = default;
    virtual void stop() = 0;
    // True once nothing more can arrive: the sound server went away, or everything the capture
    // took its sound from has ended. The owner's sound check then builds a new one.
    virtual bool ended() const = 0;
};

// A capture of other applications' sound; its format is fixed before the first block arrives.
class AppSoundInput : public SoundInput {
  public:
    virtual double sampleRate() const = 0;
    virtual int64_t channels() const = 0;
};

}  // namespace quillon
