#include "video_monitors.h"

#include "sources/screen_capture_texts.h"
#include "sources/utf8_text.h"
#include "sources/video_devices.h"

namespace quillon {

namespace {
namespace texts = ScreenCaptureTexts;

bool contains(const std::string& text, const char* lowerCasePart) {
    return Utf8Text::lowercased(text).find(lowerCasePart) != std::string::npos;
}

// Pro Tools plays its film in the window of its video engine, or in one titled Video.
bool isVideoEngine(const WindowInfo& window) {
    return contains(window.applicationName, "video engine");
}
bool ownedByProTools(const WindowInfo& window) {
    return contains(window.applicationID, "avid") || contains(window.applicationName, "pro tools") ||
           contains(window.applicationName, "avid");
}
bool showsProToolsFilm(const WindowInfo& window) {
    return (isVideoEngine(window) && window.onScreen) || contains(window.title, "video");
}
const char* proToolsNotShowing(const std::vector<WindowInfo>& windows) {
    for (const WindowInfo& window : windows) {
        if (isVideoEngine(window)) return texts::kVideoWindowNotShowing;
    }
    return texts::kNoVideoWindow;
}

// Xjadeo's one window is the film. Its OpenGL and imlib2 outputs give the window no class, only
// the title "xjadeo"; its SDL output gives it the class xjadeo as well.
bool isXjadeo(const std::string& name) { return Utf8Text::lowercased(name) == "xjadeo"; }
bool ownedByXjadeo(const WindowInfo& window) {
    if (window.applicationName.empty() && window.applicationID.empty())
        return isXjadeo(Utf8Text::trimmed(window.title));
    return isXjadeo(window.applicationName) || isXjadeo(window.applicationID);
}
bool showsXjadeoFilm(const WindowInfo& window) { return window.onScreen; }
const char* xjadeoNotShowing(const std::vector<WindowInfo>&) { return texts::kXjadeoNotShowing; }

constexpr VideoMonitor kTable[] = {
    {texts::kProToolsProgram, VideoDevices::kProToolsVideoName, texts::kProToolsDeviceName,
     texts::kVideoWindowLabel, texts::kProToolsLookedFor, texts::kProToolsStill, ownedByProTools,
     showsProToolsFilm, proToolsNotShowing},
    {texts::kXjadeoProgram, VideoDevices::kXjadeoVideoName, texts::kXjadeoDeviceName,
     texts::kXjadeoLabel, texts::kXjadeoLookedFor, texts::kXjadeoStill, ownedByXjadeo,
     showsXjadeoFilm, xjadeoNotShowing},
};

const VideoMonitor* ownerOf(const WindowInfo& window) {
    if (window.frame.width < VideoMonitors::kMinimumWidth ||
        window.frame.height < VideoMonitors::kMinimumHeight) {
        return nullptr;
    }
    for (const VideoMonitor& monitor : kTable) {
        if (monitor.owns(window)) return &monitor;
    }
    return nullptr;
}

int64_t area(const WindowInfo& window) { return int64_t(window.frame.width) * window.frame.height; }

// "a, b or c" of one field of every row.
std::string listed(const char* VideoMonitor::*field) {
    std::string text;
    const size_t count = std::size(kTable);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += i + 1 == count ? " or " : ", ";
        text += kTable[i].*field;
    }
    return text;
}
}  // namespace

std::span<const VideoMonitor> VideoMonitors::table() { return kTable; }

std::string VideoMonitors::describe(const WindowInfo& window, const VideoMonitor& monitor) {
    // A window without an application is the monitor's by its title alone.
    return "“" + (window.title.empty() ? std::string(texts::kUntitled) : window.title) + "” (" +
           (window.applicationName.empty() ? std::string(monitor.program) : window.applicationName) +
           (window.onScreen ? "" : texts::kNotOnScreen) + ")";
}

std::string VideoMonitors::capturing(const WindowInfo& window, const VideoMonitor& monitor) {
    const bool titled = !Utf8Text::trimmed(window.title).empty();
    return texts::capturing(titled ? "“" + window.title + "”" : monitor.label, monitor.stillHint);
}

VideoMonitors::Search VideoMonitors::search(const std::vector<WindowInfo>& windows) {
    struct Owned {
        const WindowInfo* window;
        const VideoMonitor* monitor;
    };
    std::vector<Owned> owned;
    for (const WindowInfo& window : windows) {
        if (const VideoMonitor* monitor = ownerOf(window)) owned.push_back({&window, monitor});
    }

    const Owned* chosen = nullptr;
    for (const Owned& candidate : owned) {
        const WindowInfo& window = *candidate.window;
        if (!candidate.monitor->showsFilm(window)) continue;
        if (!chosen) {
            chosen = &candidate;
        } else if (window.onScreen != chosen->window->onScreen) {
            // A window the user can see beats a bigger one that is hidden.
            if (window.onScreen) chosen = &candidate;
        } else if (area(window) > area(*chosen->window)) {
            chosen = &candidate;
        }
    }
    if (chosen) return {*chosen->window, chosen->monitor, {}};

    if (owned.empty()) {
        return {std::nullopt, nullptr,
                texts::noVideoMonitor(listed(&VideoMonitor::lookedFor),
                                      listed(&VideoMonitor::program))};
    }
    // The windows of the first monitor seen, and why none of them shows the film.
    const VideoMonitor& monitor = *owned.front().monitor;
    std::vector<WindowInfo> seen;
    for (const Owned& o : owned) {
        if (o.monitor == &monitor) seen.push_back(*o.window);
    }
    std::string problem = monitor.notShowing(seen);
    for (size_t i = 0; i < seen.size(); ++i) {
        if (i > 0) problem += ", ";
        problem += describe(seen[i], monitor);
    }
    return {std::nullopt, nullptr, std::move(problem)};
}

}  // namespace quillon
