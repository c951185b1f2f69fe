/*
 * Picks the Pro Tools video window out of a window list and words the status lines around it.
 * Windows count as Pro Tools by case-insensitive application ID or name matches and must reach a
 * minimum size; among them, windows whose title mentions video or on-screen video engine windows
 * are candidates. The visible candidate wins over a hidden one, then the larger area. Without a
 * candidate, search explains why and lists what it found.
 */
#include "pro_tools_window.h"

#include "sources/screen_capture_texts.h"
#include "sources/utf8_text.h"

namespace quillon {

namespace {
namespace texts = ScreenCaptureTexts;

// Lowercases only the text, so lowerCasePart must already be lowercase to match.
bool contains(const std::string& text, const char* lowerCasePart) {
    return Utf8Text::lowercased(text).find(lowerCasePart) != std::string::npos;
}

bool isVideoEngine(const WindowInfo& window) {
    return contains(window.applicationName, "video engine");
}

bool isCandidate(const WindowInfo& window) {
    return (isVideoEngine(window) && window.onScreen) || contains(window.title, "video");
}

// Multiplied in 64 bits so two 32-bit sides cannot overflow the product.
int64_t area(const WindowInfo& window) { return int64_t(window.frame.width) * window.frame.height; }

std::string describeAll(const std::vector<WindowInfo>& windows) {
    std::string text;
    for (const WindowInfo& window : windows) {
        if (!text.empty()) text += ", ";
        text += ProToolsWindow::describe(window);
    }
    return text;
}
}  // namespace

bool ProToolsWindow::belongsToProTools(const WindowInfo& window) {
    return contains(window.applicationID, "avid") || contains(window.applicationName, "pro tools") ||
           contains(window.applicationName, "avid");
}

std::string ProToolsWindow::describe(const WindowInfo& window) {
    // Renders as the quoted title and the application in parentheses, with the not-on-screen text
    // appended for hidden windows and placeholders for an empty title or application.
    return "“" + (window.title.empty() ? std::string(texts::kUntitled) : window.title) + "” (" +
           (window.applicationName.empty() ? std::string(texts::kNoApplication)
                                           : window.applicationName) +
           (window.onScreen ? "" : texts::kNotOnScreen) + ")";
}

std::string ProToolsWindow::capturing(const WindowInfo& window) {
    // A title of only whitespace counts as untitled and falls back to the generic video window
    // label.
    const bool titled = !Utf8Text::trimmed(window.title).empty();
    return texts::capturing(titled ? "“" + window.title + "”" : texts::kVideoWindowLabel);
}

ProToolsWindow::Search ProToolsWindow::search(const std::vector<WindowInfo>& windows) {
    std::vector<WindowInfo> proTools;
    for (const WindowInfo& window : windows) {
        if (belongsToProTools(window) && window.frame.width >= kMinimumWidth &&
            window.frame.height >= kMinimumHeight) {
            proTools.push_back(window);
        }
    }

    const WindowInfo* chosen = nullptr;
    // Ties in visibility and area keep the earlier window in list order. E.g. a visible 800x600
    // "Video" window beats a hidden 1920x1080 one.
    for (const WindowInfo& window : proTools) {
        if (!isCandidate(window)) continue;
        if (!chosen) {
            chosen = &window;
        } else if (window.onScreen != chosen->onScreen) {
            // A window the user can see beats a bigger one that is hidden.
            if (window.onScreen) chosen = &window;
        } else if (area(window) > area(*chosen)) {
            chosen = &window;
        }
    }
    if (chosen) return {*chosen, {}};

    // Without a candidate, the message says whether the video engine is running at all, followed
    // by every Pro Tools window found.
    if (proTools.empty()) return {std::nullopt, texts::kNoProToolsWindows};
    bool engineRuns = false;
    for (const WindowInfo& window : proTools) engineRuns = engineRuns || isVideoEngine(window);
    return {std::nullopt, (engineRuns ? texts::kVideoWindowNotShowing : texts::kNoVideoWindow) +
                              describeAll(proTools)};
}

}  // namespace quillon
