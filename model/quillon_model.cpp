#include "quillon_model.h"

#include "model_texts.h"

#include "base/app_error.h"
#include "model/apple_tv_password.h"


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

QuillonModel::~QuillonModel() {
    if (capture_) capture_->stop();
    if (sound_) sound_->stop();
}

void QuillonModel::init() {
    server_ = std::make_shared<QuillonServer>(deps_.dnssd, deps_.networkName, deps_.serverReach);
    createAppleTVLink();
    readSettings();
    server_->start();
    refreshDevices();
    if (deviceID_.empty()) chooseFirstPicture();
    if (soundInput_.empty()) chooseSound();
    loadPairedTVs();
    pipeline()->setAppleTV(appleTV_);
    if (appleTV_) appleTV_->setOnKeyframeRequest(pipeline()->keyframeRequest());
    startPairingBrowser();
    restart();
    restartSound();
    if (problem_.empty()) {
        std::string store = storeProblem();
        publish(problem_, store.empty() ? launchNote() : std::move(store), Property::problem);
    }
    timer_ = deps_.loop.repeat(kTickSeconds, [weak = weak_from_this()] {
        if (auto model = weak.lock()) model->tick();
    });
    meterTimer_ = deps_.loop.repeat(kMeterSeconds, [weak = weak_from_this()] {
        if (auto model = weak.lock()) model->updateMeters();
    });
}

// Without a credential store, or when the password, the socket or the encoder cannot be made,
// the program runs without set-top boxes.
void QuillonModel::createAppleTVLink() {
    if (!deps_.credentials) return;
    pairingMemory_ = std::make_unique<PairingMemory>(deps_.settings, *deps_.credentials);
    try {
        const std::string password = savedAppleTVPassword(*deps_.credentials, deps_.settings);
        appleTV_ = deps_.makeAppleTVLink ? deps_.makeAppleTVLink(password)
                                         : std::make_shared<AppleTVLink>(password);
    } catch (const std::exception&) {
        appleTV_.reset();
    }
}

// Every paired box is a destination from the start, whether or not it is around yet.
void QuillonModel::loadPairedTVs() {
    auto stored = decodePairedTVs(deps_.settings.value(kAppleTVsKey));
    if (!stored) return;
    setPairedTVs(std::move(*stored));
    if (!appleTV_) return;
    for (const auto& tv : pairedTVs_) {
        if (auto address = resolveIPv4(tv.host, tv.port)) {
            appleTV_->udp().add(*address, /*heard=*/false, /*pinned=*/true);
        }
    }
}

// The launch reads the settings straight into the fields: nothing is stored or restarted yet.
void QuillonModel::readSettings() {
    deviceID_ = deps_.settings.string(kDeviceKey).value_or("");
    soundInput_ = deps_.settings.string(kSoundKey).value_or("");
    // Only a quality the window offers: -5 would send nothing, 0 and 2^31-1 flood the network.
    const auto bitrate = deps_.settings.integer(kBitrateKey);
    const bool offered = bitrate && *bitrate >= kMinBitrateMbps && *bitrate <= kMaxBitrateMbps &&
                         *bitrate % kBitrateStepMbps == 0;
    bitrateMbps_ = offered ? int(*bitrate) : kDefaultBitrateMbps;
}

// Said once at launch when nothing else is to be said: the caller's note, or where the secrets
// went when no keyring took them.
std::string QuillonModel::launchNote() const {
    if (!deps_.launchNote.empty()) return deps_.launchNote;
    if (deps_.credentials && deps_.credentials->keepsSecretsInFile()) return ModelTexts::kSecretsInFile;
    return {};
}

// Every assignment is written, also when the list is unchanged.
void QuillonModel::setPairedTVs(std::vector<PairedTV> tvs) {
    publish(pairedTVs_, std::move(tvs), Property::pairedTVs);
    deps_.settings.set(kAppleTVsKey, encodePairedTVs(pairedTVs_));
}

void QuillonModel::setDeviceID(std::string id) {
    publish(deviceID_, std::move(id), Property::deviceID);
    deps_.settings.set(kDeviceKey, deviceID_);
    restart();
}

void QuillonModel::setSoundInput(std::string id) {
    publish(soundInput_, std::move(id), Property::soundInput);
    deps_.settings.set(kSoundKey, soundInput_);
    restartSound();
}

void QuillonModel::setBitrateMbps(int mbps) {
    publish(bitrateMbps_, mbps, Property::bitrateMbps);
    deps_.settings.set(kBitrateKey, bitrateMbps_);
}

}  // namespace quillon
