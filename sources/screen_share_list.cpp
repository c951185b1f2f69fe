#include "screen_share_list.h"

#include <algorithm>
#include <cmath>

#include "sources/screen_capture_texts.h"
#include "sources/utf8_text.h"

namespace quillon {

namespace {
namespace texts = ScreenCaptureTexts;

std::string displayName(const DisplayInfo& display, size_t position) {
    const std::string name =
        display.name.empty() ? texts::kUnnamedScreen + std::to_string(position) : display.name;
    return texts::kScreenPrefix + name + " (" + std::to_string(display.frame.width) + texts::kTimes +
           std::to_string(display.frame.height) + ")";
}

// What the list shows of a window after its prefix, and sorts it by: the application's name and
// the title, or the title alone for a window that names no application.
std::string windowName(const WindowInfo& window) {
    const std::string title =
        Utf8Text::prefix(Utf8Text::trimmed(window.title), ScreenShareList::kTitleCharacters);
    if (window.applicationName.empty()) return title;
    if (title.empty()) return window.applicationName;
    return window.applicationName + texts::kTitleDash + title;
}

bool isListed(const WindowInfo& window, int32_t ownProcessID) {
    return window.onScreen && window.layer == 0 &&
           window.frame.width >= ScreenShareList::kMinimumWidth &&
           window.frame.height >= ScreenShareList::kMinimumHeight &&
           window.processID != ownProcessID &&
           (!window.applicationName.empty() || !Utf8Text::trimmed(window.title).empty());
}

// value × 1920 / larger rather than value × (1920 / larger): the longer side then comes out at
// exactly 1920, with no rounding below it.
int side(double value, double larger) {
    const double scaled = larger > ScreenShareList::kLongestSide
                              ? value * ScreenShareList::kLongestSide / larger
                              : value;
    const int truncated = int(scaled);
    return truncated < 3 ? 2 : truncated & ~1;
}
}  // namespace

std::vector<VideoSource> ScreenShareList::build(const ShareableContent& content,
                                                int32_t ownProcessID) {
    std::vector<VideoSource> list;
    for (size_t i = 0; i < content.displays.size(); ++i) {
        const DisplayInfo& display = content.displays[i];
        list.push_back({kDisplayPrefix + std::to_string(display.number), displayName(display, i + 1)});
    }
    // Sorted by name in canonical form: byte order of UTF-8 is the order of the code points.
    // A window without an application goes by its title.
    std::vector<std::pair<std::string, const WindowInfo*>> windows;
    for (const WindowInfo& window : content.windows) {
        if (!isListed(window, ownProcessID)) continue;
        const std::string name = window.applicationName.empty()
                                     ? Utf8Text::trimmed(window.title)
                                     : window.applicationName;
        windows.emplace_back(Utf8Text::canonical(name), &window);
    }
    std::stable_sort(windows.begin(), windows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, window] : windows) {
        list.push_back({kWindowPrefix + std::to_string(window->number),
                        texts::kWindowPrefix + windowName(*window)});
    }
    return list;
}

ScreenShareList::Size ScreenShareList::fit(double width, double height) {
    const bool usable = width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height);
    if (!usable) return {kLongestSide, 1080};
    const double larger = std::max(width, height);
    return {side(width, larger), side(height, larger)};
}

}  // namespace quillon
