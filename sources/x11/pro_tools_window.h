#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sources/windows.h"

namespace quillon {

// Finds the window in which Pro Tools plays its video among all windows, or says in plain words
// why there is none.
struct ProToolsWindow {
    // Smaller windows are toolbars and palettes, never the picture.
    static constexpr int32_t kMinimumWidth = 160;
    static constexpr int32_t kMinimumHeight = 90;

    struct Search {
        std::optional<WindowInfo> chosen;
        std::string problem;  // set when nothing is chosen
    };

    static Search search(const std::vector<WindowInfo>& windows);

    static bool belongsToProTools(const WindowInfo& window);
    // “title” (application, not on screen), as the problem sentences list windows.
    static std::string describe(const WindowInfo& window);
    // The sentence shown from opening the capture until its first picture.
    static std::string capturing(const WindowInfo& window);
};

}  // namespace quillon
