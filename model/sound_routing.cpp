#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>

#include "base/app_error.h"
#include "base/host_time.h"
#include "model_texts.h"
#include "quillon_model.h"

namespace quillon {

namespace {

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// "2 channels · 48 kHz", "1 channel · 44.1 kHz", or for applications "stereo · 48 kHz".
std::string soundStatus(int64_t channels, int rate, bool applications) {
    std::string text;
    if (applications && channels == 2) {
        text = ModelTexts::kStereo;
    } else {
        text = std::to_string(channels) + ModelTexts::kChannel + (channels == 1 ? "" : "s");
    }
    // Like printf's %g, but never in the user's locale.
    char kHz[32];
    const auto end =
        std::to_chars(kHz, kHz + sizeof kHz, rate / 1000.0, std::chars_format::general, 6).ptr;
    return text + ModelTexts::kSeparator + std::string(kHz, end) + ModelTexts::kKilohertz;
}

// The sound handler: set-top boxes first, then the meters, then the receivers that want sound.
SoundHandler routeSound(std::shared_ptr<AppleTVLink> appleTV, std::shared_ptr<QuillonServer> server,
                        std::shared_ptr<SoundPeaks> peaks, int64_t channels, int rate) {
    return [appleTV, server, peaks, channels, rate](const float* samples, int64_t frames,
                                                    int64_t blockChannels, uint64_t host) {
        // Set-top boxes get every block as captured, whether or not a receiver listens.
        if (appleTV) appleTV->push(samples, int(frames), int(blockChannels), double(rate), host);
        peaks->accumulate(samples, frames, blockChannels, channels);
        if (server->counts().sound < 1) return;
        const double captured = HostTime::seconds(host);
        const int count = int(std::min<int64_t>(frames, std::numeric_limits<int>::max()));
        if (blockChannels == channels) {
            server->sendSound({samples, size_t(frames * channels)}, count, int(channels),
                              uint32_t(rate), captured);
            return;
        }
        // Missing channels stay silent, surplus ones are left out.
        std::vector<float> repacked(size_t(frames * channels), 0.0f);
        const int64_t kept = std::min(blockChannels, channels);
        for (int64_t f = 0; f < frames; ++f) {
            std::copy_n(samples + f * blockChannels, kept, repacked.begin() + f * channels);
        }
        server->sendSound(repacked, count, int(channels), uint32_t(rate), captured);
    };
}

// Hands each block to the inner handler made, on the first block, from the capture's format.
// The capture is published to it once built; blocks of one capture never overlap, so the inner
// handler needs no lock.
struct ForwardingHandler {
    std::atomic<const AppSoundInput*> capture{nullptr};
    SoundHandler inner;
};

}  // namespace

std::vector<AudioDevice> QuillonModel::soundDevices() const {
    return deps_.sound ? deps_.sound->devices() : std::vector<AudioDevice>{};
}

// The device whose name is `soundInput` ignoring case, else the first whose name contains it.
std::optional<AudioDevice> QuillonModel::findSoundDevice() const {
    std::vector<AudioDevice> inputs = soundDevices();
    std::erase_if(inputs, [](const AudioDevice& d) { return d.inputChannels < 1; });
    const std::string wanted = lowercased(soundInput_);
    for (const auto& device : inputs) {
        if (lowercased(device.name) == wanted) return device;
    }
    for (const auto& device : inputs) {
        if (lowercased(device.name).find(wanted) != std::string::npos) return device;
    }
    return std::nullopt;
}

std::optional<std::vector<uint32_t>> QuillonModel::objects(const std::string& id) const {
    if (id == kEveryAppID) return std::vector<uint32_t>{};
    const std::string bundleID = id.substr(std::string_view(kAppPrefix).size());
    for (const auto& app : appsNow_) {
        if (app.bundleID != bundleID) continue;
        std::vector<uint32_t> sorted = app.objects;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    return std::nullopt;
}

void QuillonModel::restartSound() {
    if (sound_) {
        sound_->stop();
        sound_.reset();
    }
    soundObjects_.clear();
    // The line and the meters are published once, with what the start ends in.
    SoundStart started;
    if (!soundInput_.empty() && soundInput_ != ModelTexts::kNoSound) {
        started = soundInput_.starts_with(kAppPrefix) ? startAppSound() : startDeviceSound();
    }
    if (!sound_) silenceSoundFormat();
    publish(soundInfo_, std::move(started.info), Property::soundInfo);
    publish(meterCount_, started.meterCount, Property::meterCount);
}

QuillonModel::SoundStart QuillonModel::startDeviceSound() {
    const auto device = findSoundDevice();
    if (!device) return {ModelTexts::kCantFind + soundInput_ + "."};
    const int64_t channels = std::min<int64_t>(device->inputChannels, kMaxSoundChannels);
    const int rate = int(device->sampleRate);
    try {
        sound_ = deps_.sound->captureDevice(*device, soundHandler(channels, rate));
    } catch (const AppError& error) {
        return {error.description};
    }
    soundRate_ = rate;
    server_->setSoundFormat(rate, int(channels));
    return {soundStatus(channels, rate, false), int(channels)};
}

QuillonModel::SoundStart QuillonModel::startAppSound() {
    const auto chosen = objects(soundInput_);
    if (!chosen || !deps_.sound) return {ModelTexts::kAppNotOpen};
    auto forwarding = std::make_shared<ForwardingHandler>();
    // The forwarding handler holds what the inner one needs, not the model: the model must
    // never be released on the capture's queue.
    SoundHandler forward = [forwarding, appleTV = appleTV_, server = server_, peaks = peaks_](
                               const float* samples, int64_t frames, int64_t channels,
                               uint64_t host) {
        if (!forwarding->inner) {
            const AppSoundInput* capture = forwarding->capture.load(std::memory_order_acquire);
            // Until the build has returned, its format is not ours to read; that first moment
            // of sound is dropped.
            if (!capture) return;
            forwarding->inner =
                routeSound(appleTV, server, peaks, capture->channels(), int(capture->sampleRate()));
        }
        forwarding->inner(samples, frames, channels, host);
    };
    std::unique_ptr<AppSoundInput> capture;
    try {
        capture = deps_.sound->captureApps(*chosen, std::move(forward));
    } catch (const AppError& error) {
        return {error.description};
    }
    forwarding->capture.store(capture.get(), std::memory_order_release);
    const int64_t channels = capture->channels();
    soundRate_ = int(capture->sampleRate());
    soundObjects_ = *chosen;
    sound_ = std::move(capture);
    server_->setSoundFormat(soundRate_, int(channels));
    return {soundStatus(channels, soundRate_, true), int(channels)};
}

void QuillonModel::silenceSoundFormat() { server_->setSoundFormat(0, 0); }

SoundHandler QuillonModel::soundHandler(int64_t channels, int rate) {
    return routeSound(appleTV_, server_, peaks_, channels, rate);
}

void QuillonModel::updateMeters() {
    if (meterCount_ == 0) {
        if (std::any_of(levels_.begin(), levels_.end(), [](float level) { return level > 0; })) {
            publish(levels_, MeterLevels{}, Property::levels);
        }
        return;
    }
    publish(levels_, nextLevels(levels_, peaks_->take()), Property::levels);
}

// A first launch picks the input whose name shares the picture source's first word, so a
// capture card's sound comes along with its picture.
void QuillonModel::chooseSound() {
    std::string name;
    for (const auto& device : devices_) {
        if (device.id == deviceID_) name = lowercased(device.name);
    }
    const size_t start = name.find_first_not_of(' ');
    const std::string first =
        start == std::string::npos ? "" : name.substr(start, name.find(' ', start) - start);
    std::string chosen = ModelTexts::kNoSound;
    if (!first.empty()) {
        for (const auto& choice : soundChoices_) {
            if (choice.id.starts_with(kAppPrefix) || choice.id == ModelTexts::kNoSound) continue;
            if (lowercased(choice.id).find(first) != std::string::npos) {
                chosen = choice.id;
                break;
            }
        }
    }
    setSoundInput(chosen);
}

// Every 3 seconds: follows applications that come, go or change their streams, retries a failed
// capture, and picks up a device that came back or changed its rate.
void QuillonModel::checkSound() {
    const bool running = sound_ && !sound_->ended();
    if (soundInput_.starts_with(kAppPrefix)) {
        const auto now = objects(soundInput_);
        if (now.value_or(std::vector<uint32_t>{}) != soundObjects_ || !now.has_value() == running) {
            restartSound();
        }
        return;
    }
    if (soundInput_.empty() || soundInput_ == ModelTexts::kNoSound) return;
    if (const auto device = findSoundDevice()) {
        if (!running || int(device->sampleRate) != soundRate_) restartSound();
    }
}

}  // namespace quillon
