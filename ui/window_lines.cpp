/*
 * Turns the model's lists and receiver counts into the window's status texts, falling back to
 * UITexts strings when nothing matches. sendingLine counts through destinations, so its number and
 * that function always agree.
 */
#include "window_lines.h"

#include "ui_texts.h"

#include <algorithm>

namespace quillon {

namespace {

// Returns the first entry with that id, or nullptr; the pointer aims into list.
const VideoSource* find(const std::vector<VideoSource>& list, const std::string& id) {
    auto entry = std::find_if(list.begin(), list.end(), [&](const VideoSource& s) { return s.id == id; });
    return entry != list.end() ? &*entry : nullptr;
}

}  // namespace

QString deviceTitle(const std::vector<VideoSource>& devices, const std::string& deviceID) {
    if (const VideoSource* chosen = find(devices, deviceID)) return QString::fromStdString(chosen->name);
    return QString::fromUtf8(devices.empty() ? UITexts::kNothingFound : UITexts::kChoose);
}

QString soundTitle(const std::vector<VideoSource>& soundChoices, const std::string& soundInput) {
    const VideoSource* chosen = find(soundChoices, soundInput);
    return QString::fromStdString(chosen ? chosen->name : soundInput);
}

int destinations(size_t watchingTVs, int listeners, int soundListeners) {
    // Picture and sound receivers are not added together; the larger count is used. For example, 2
    // TVs with 3 and 1 listeners give 2 + 3 = 5.
    return int(watchingTVs) + std::max(listeners, soundListeners);
}

QString sendingLine(size_t watchingTVs, int listeners, int soundListeners) {
    const int count = destinations(watchingTVs, listeners, soundListeners);
    if (count < 1) return UITexts::kWaitingForDestination;
    // A watching TV always means picture and sound; with no picture listeners, only sound goes
    // out. For example, 0 TVs with 0 and 2 listeners give "Sending sound to 2 destinations".
    const QString what = watchingTVs > 0 || (listeners > 0 && soundListeners > 0) ? "picture and sound"
                         : listeners < 1                                         ? "sound"
                                                                                 : "picture";
    if (count == 1) return "Sending " + what + " to 1 destination";
    return "Sending " + what + " to " + QString::number(count) + " destinations";
}

QString instructions(const std::string& networkName, const std::string& soundInput) {
    QString text = QString::fromUtf8(UITexts::kInstructionsStart) + QString::fromStdString(networkName) +
                   UITexts::kInstructionsPicture;
    if (soundInput != "None") text += UITexts::kInstructionsSound;
    return text + UITexts::kInstructionsViewers + UITexts::kInstructionsNetwork;
}

}  // namespace quillon
