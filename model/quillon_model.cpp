#include "quillon_model.h"

#include "model_texts.h"

#include <limits>

namespace quillon {

namespace {
constexpr const char* kDeviceKey = "quillonDevice";
constexpr const char* kSoundKey = "quillonSound";
constexpr const char* kBitrateKey = "quillonBitrate";
}  // namespace

std::shared_ptr<QuillonModel> QuillonModel::create(Dependencies dependencies) {
    auto model = std::make_shared<QuillonModel>(Key(), std::move(dependencies));
    model->init();
    return model;
}

QuillonModel::QuillonModel(Key, Dependencies dependencies) : deps_(std::move(dependencies)) {}

void QuillonModel::init() {
    server_ = std::make_shared<QuillonServer>(deps_.dnssd, deps_.networkName, deps_.serverReach);
    readSettings();
    server_->start();
    refreshDevices();
    if (deviceID_.empty()) chooseFirstPicture();
    pipeline();
    restart();
    timer_ = deps_.loop.repeat(kTickSeconds, [weak = weak_from_this()] {
        if (auto model = weak.lock()) model->tick();
    });
}

// The launch reads the settings straight into the fields: nothing is stored or restarted yet.
void QuillonModel::readSettings() {
    deviceID_ = deps_.settings.string(kDeviceKey).value_or("");
    soundInput_ = deps_.settings.string(kSoundKey).value_or("");
    const auto bitrate = deps_.settings.integer(kBitrateKey);
    const bool fits = bitrate && *bitrate >= std::numeric_limits<int>::min() &&
                      *bitrate <= std::numeric_limits<int>::max();
    bitrateMbps_ = fits ? int(*bitrate) : kDefaultBitrateMbps;
}

void QuillonModel::setDeviceID(std::string id) {
    publish(deviceID_, std::move(id), Property::deviceID);
    deps_.settings.set(kDeviceKey, deviceID_);
    restart();
}

void QuillonModel::setSoundInput(std::string id) {
    publish(soundInput_, std::move(id), Property::soundInput);
    deps_.settings.set(kSoundKey, soundInput_);
}

void QuillonModel::setBitrateMbps(int mbps) {
    publish(bitrateMbps_, mbps, Property::bitrateMbps);
    deps_.settings.set(kBitrateKey, bitrateMbps_);
}

}  // namespace quillon
