#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sources/windows.h"

namespace quillon {

// A program that plays a film in a window of its own for scoring to picture: one row of the table
// the first picture entry searches. Adding a monitor is adding a row.
struct VideoMonitor {
    const char* program;     // in sentences: "press play in Pro Tools"
    const char* entryName;   // the picture list's first entry while this window is seen
    const char* deviceName;  // the picture's name, as receivers are told it
    const char* label;       // the window in sentences, when its title says nothing
    const char* lookedFor;   // "a Pro Tools Video window", when no monitor is seen at all
    const char* stillHint;   // what makes a still picture move
    // The program's windows, by their application or, for a window without one, its title.
    bool (*owns)(const WindowInfo& window);
    // The window that shows the film, among the program's windows.
    bool (*showsFilm)(const WindowInfo& window);
    // Why none of these windows of the program shows the film; a list of them follows.
    const char* (*notShowing)(const std::vector<WindowInfo>& windows);
};

// Finds the window of a known video monitor among all windows, or says in plain words why there
// is none.
struct VideoMonitors {
    // Smaller windows are toolbars and palettes, never the picture.
    static constexpr int32_t kMinimumWidth = 160;
    static constexpr int32_t kMinimumHeight = 90;

    struct Search {
        std::optional<WindowInfo> chosen;
        const VideoMonitor* monitor = nullptr;  // whose window was chosen
        std::string problem;                    // set when nothing is chosen
    };

    // Pro Tools first: its sentences are the ones a search without any monitor falls back on.
    static std::span<const VideoMonitor> table();

    // Among the candidates of every monitor, a window on screen beats one that is not, then the
    // larger beats the smaller, then the earlier beats the later.
    static Search search(const std::vector<WindowInfo>& windows);

    // “title” (application, not on screen), as the problem sentences list windows.
    static std::string describe(const WindowInfo& window, const VideoMonitor& monitor);
    // The sentence shown from opening the capture until its first picture.
    static std::string capturing(const WindowInfo& window, const VideoMonitor& monitor);
};

}  // namespace quillon
