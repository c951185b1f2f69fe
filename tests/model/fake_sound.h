#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "sound/sound_service.h"

namespace quillon {

// A sound server the test fills by hand. Its captures deliver only what the test plays into
// them with `play`.
class FakeSoundService : public SoundService {
  public:
    struct Capture : AppSoundInput {
        SoundHandler handler;
        std::string device;             // the device's name, empty for applications
        std::vector<uint32_t> objects;  // the stream objects, for applications
        double rate = 48000;
        int64_t channelCount = 2;
        int* stops = nullptr;
        bool gone = false;  // the sound server dropped it

        void stop() override { ++*stops; }
        bool ended() const override { return gone; }
        double sampleRate() const override { return rate; }
        int64_t channels() const override { return channelCount; }
    };

    std::vector<AudioDevice> devices() override { return deviceList; }
    std::vector<AudioApp> apps() override { return appList; }

    std::unique_ptr<SoundInput> captureDevice(const AudioDevice& device,
                                              SoundHandler handler) override {
        if (!failWith.empty()) throw AppError(failWith);
        auto capture = std::make_unique<Capture>();
        capture->handler = std::move(handler);
        capture->stops = &stops;
        capture->device = device.name;
        capture->rate = device.sampleRate;
        capture->channelCount = device.inputChannels;
        last = capture.get();
        ++built;
        return capture;
    }

    std::unique_ptr<AppSoundInput> captureApps(const std::vector<uint32_t>& objects,
                                               SoundHandler handler) override {
        if (!failWith.empty()) throw AppError(failWith);
        auto capture = std::make_unique<Capture>();
        capture->handler = std::move(handler);
        capture->stops = &stops;
        capture->objects = objects;
        last = capture.get();
        ++built;
        return capture;
    }

    // Plays a block of `frames` frames with every sample at `value` into the newest capture.
    void play(float value, int64_t frames = 480, uint64_t host = 1'000'000) {
        std::vector<float> samples(size_t(frames * last->channelCount), value);
        last->handler(samples.data(), frames, last->channelCount, host);
    }

    std::vector<AudioDevice> deviceList;
    std::vector<AudioApp> appList;
    std::string failWith;     // non-empty: every capture fails with this sentence
    Capture* last = nullptr;  // the newest capture; owned by the model, gone once it is replaced
    int built = 0;
    int stops = 0;
};

}  // namespace quillon
