/*
 * Builds the picture catalogue's device entries from the optional providers, so a program that
 * wires none still gets the video monitor entry.
 */
#include "video_devices.h"

namespace quillon {

std::vector<VideoSource> VideoDevices::all() const {
    const VideoMonitor* seen = providers_.videoMonitor ? providers_.videoMonitor() : nullptr;
    // The monitor entry is always first and keeps kProToolsVideoID, whichever monitor was seen.
    std::vector<VideoSource> sources{{kProToolsVideoID, seen ? seen->entryName : kProToolsVideoName}};
    if (providers_.deckLinkInputs) {
        for (const auto& name : providers_.deckLinkInputs()) {
            sources.push_back({kDeckLinkPrefix + name, name + kDeckLinkSuffix});
        }
    }
    for (auto& camera : cameras()) sources.push_back(std::move(camera));
    return sources;
}

std::vector<VideoSource> VideoDevices::cameras() const {
    std::vector<VideoSource> sources;
    if (!providers_.captureDevices) return sources;
    for (auto& device : providers_.captureDevices()) {
        // Moved out of the vector the provider just returned.
        sources.push_back({std::move(device.uniqueID), std::move(device.localizedName)});
    }
    return sources;
}

}  // namespace quillon
