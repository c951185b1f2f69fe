#pragma once

#include <memory>
#include <vector>

#include "sound/app_audio.h"
#include "sound/audio_devices.h"
#include "sound/sound_input.h"

namespace quillon {

// The sound server as the model uses it: the devices, the applications that play, and captures
// of either. The program passes the PulseAudio backend; tests may pass a fake. Main thread.
class SoundService {
  public:
    virtual ~SoundService() = default;

    // Every device, inputs and outputs alike, in the server's order. Empty when there is no server.
    virtual std::vector<AudioDevice> devices() = 0;
    // The applications whose sound can be taken now.
    virtual std::vector<AudioApp> apps() = 0;
    // Builds and starts the capture of one input device. Throws AppError.
    virtual std::unique_ptr<SoundInput> captureDevice(const AudioDevice& device,
                                                      SoundHandler handler) = 0;
    // Builds and starts the capture of these stream objects mixed together, or of every
    // application when `objects` is empty. Throws AppError.
    virtual std::unique_ptr<AppSoundInput> captureApps(const std::vector<uint32_t>& objects,
                                                       SoundHandler handler) = 0;
};

}  // namespace quillon
