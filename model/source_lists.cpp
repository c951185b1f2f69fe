#include <algorithm>

#include "model_texts.h"
#include "quillon_model.h"
#include "sources/video_devices.h"

namespace quillon {

namespace {
const VideoSource* find(const std::vector<VideoSource>& list, const std::string& id) {
    auto it =
        std::find_if(list.begin(), list.end(), [&](const VideoSource& s) { return s.id == id; });
    return it == list.end() ? nullptr : &*it;
}
}  // namespace

void QuillonModel::refreshDevices() {
    auto pictures = deps_.pictureCatalogue();
    // A chosen window or display that went away stays offered while it is chosen, so the picker
    // keeps showing what the user picked.
    if (deviceID_.starts_with(kShareIDPrefix) && !find(pictures, deviceID_)) {
        if (const VideoSource* old = find(devices_, deviceID_)) pictures.push_back(*old);
    }
    publish(devices_, std::move(pictures), Property::devices);
    publish(soundChoices_, soundList(), Property::soundChoices);
}

std::vector<VideoSource> QuillonModel::soundList() {
    std::vector<VideoSource> list{{ModelTexts::kNoSound, ModelTexts::kNoSound}};
    if (!deps_.sound) return list;
    list.push_back({kEveryAppID, ModelTexts::kEveryApp});
    appsNow_ = deps_.sound->apps();
    for (const auto& app : appsNow_) {
        list.push_back({kAppPrefix + app.bundleID,
                        ModelTexts::kAppPrefix + app.name + (app.playing ? ModelTexts::kPlaying : "")});
    }
    // A chosen application that quit stays offered while it is chosen.
    if (soundInput_.starts_with(kAppPrefix) && !find(list, soundInput_)) {
        list.push_back({soundInput_, ModelTexts::kAppPrefix +
                                         soundInput_.substr(std::string_view(kAppPrefix).size()) +
                                         ModelTexts::kNotOpen});
    }
    for (const auto& device : deps_.sound->devices()) {
        if (device.inputChannels >= 1) list.push_back({device.name, device.name});
    }
    return list;
}

bool QuillonModel::isListed(const std::string& id) const { return find(devices_, id) != nullptr; }

// The Pro Tools window is only the automatic choice when nothing else is there: a capture card
// or a camera is what a first launch most likely wants.
void QuillonModel::chooseFirstPicture() {
    if (devices_.empty()) return;
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [](const VideoSource& s) { return s.id != VideoDevices::kProToolsVideoID; });
    setDeviceID(it != devices_.end() ? it->id : devices_.front().id);
}

}  // namespace quillon
