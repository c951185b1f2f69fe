#include "pulse_sound_service.h"

#include <unistd.h>

#include "pulse_app_capture.h"
#include "pulse_capture.h"
#include "pulse_connection.h"
#include "pulse_devices.h"

namespace quillon {

namespace {

class PulseSoundService : public SoundService {
  public:
    explicit PulseSoundService(std::string server)
        : connection_(std::make_shared<PulseConnection>(std::move(server))) {}

    std::vector<AudioDevice> devices() override {
        PulseConnection::Lock hold(*connection_);
        return PulseDevices::all(*connection_);
    }

    std::vector<AudioApp> apps() override {
        std::vector<AudioProcess> processes;
        {
            PulseConnection::Lock hold(*connection_);
            processes = PulseDevices::processes(*connection_);
        }
        return groupApps(processes, int32_t(getpid()), PulseConnection::kClientID);
    }

    std::unique_ptr<SoundInput> captureDevice(const AudioDevice& device,
                                              SoundHandler handler) override {
        return std::make_unique<AudioCapture>(connection_, device, std::move(handler));
    }

    std::unique_ptr<AppSoundInput> captureApps(const std::vector<uint32_t>& objects,
                                               SoundHandler handler) override {
        return std::make_unique<AppAudioCapture>(connection_, objects, std::move(handler));
    }

  private:
    std::shared_ptr<PulseConnection> connection_;
};

}  // namespace

std::shared_ptr<SoundService> makePulseSoundService(std::string server) {
    return std::make_shared<PulseSoundService>(std::move(server));
}

}  // namespace quillon
