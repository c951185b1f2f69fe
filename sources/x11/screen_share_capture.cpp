/*
 * Plans each round of a share-list capture. It reads the display or window number from the source
 * identifier and looks it up in a fresh listing of shareable content, off-screen windows included.
 * It then fits that display or window's frame into a stream size, with the last configuration
 * field set as for the cursor. When no display or window carries the number, it sets the problem
 * sentence and returns nothing, so the base class schedules another round. Each picture goes
 * straight to conversion, and the failure and stop sentences come from the shared texts.
 */
#include "screen_share_capture.h"

#include <charconv>
#include <limits>

#include "sources/screen_capture_texts.h"
#include "sources/screen_share_list.h"

namespace quillon {

namespace {
namespace texts = ScreenCaptureTexts;

// The decimal 32-bit number after `prefix`, digits only.
std::optional<uint32_t> numberAfter(const std::string& id, const std::string& prefix) {
    // An identifier that is only the prefix has no number. With prefix P, "P12" gives 12, while
    // "P12x", "P-1" or a value past 32 bits gives nothing.
    if (!id.starts_with(prefix) || id.size() == prefix.size()) return std::nullopt;
    const char* first = id.data() + prefix.size();
    const char* last = id.data() + id.size();
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    // Trailing characters leave end short of last; an overflow sets error to result_out_of_range.
    if (error != std::errc() || end != last) return std::nullopt;
    return number;
}
}  // namespace

std::shared_ptr<ScreenShareCapture> ScreenShareCapture::make(
    std::string sourceID, std::string name, MainLoop& loop,
    std::shared_ptr<ScreenCaptureService> service) {
    return std::make_shared<ScreenShareCapture>(std::move(sourceID), std::move(name), loop,
                                                std::move(service));
}

ScreenShareCapture::ScreenShareCapture(std::string sourceID, std::string name, MainLoop& loop,
                                       std::shared_ptr<ScreenCaptureService> service)
    : ScreenCaptureSource(std::move(name), kQueueLabel, loop, std::move(service)),
      sourceID_(std::move(sourceID)) {}

std::optional<ScreenCaptureSource::Plan> ScreenShareCapture::plan(ScreenCaptureService& service) {
    const ShareableContent content = service.shareableContent(false);
    std::optional<Plan> plan;
    // The display prefix is tried first; an identifier with neither prefix falls through to the
    // problem below.
    if (const auto number = numberAfter(sourceID_, ScreenShareList::kDisplayPrefix)) {
        // The loop does not stop at a match, so with duplicate numbers the last entry wins.
        for (const DisplayInfo& display : content.displays) {
            if (display.number != *number) continue;
            const auto size = ScreenShareList::fit(display.frame.width, display.frame.height);
            plan = Plan{{StreamTarget::Kind::display, *number},
                        {size.width, size.height, kFrameInterval, true}, {}};
        }
    } else if (const auto number = numberAfter(sourceID_, ScreenShareList::kWindowPrefix)) {
        for (const WindowInfo& window : content.windows) {
            if (window.number != *number) continue;
            // X11 pixels are the window's points; no backing scale to multiply by.
            const auto size = ScreenShareList::fit(window.frame.width, window.frame.height);
            plan = Plan{{StreamTarget::Kind::window, *number},
                        {size.width, size.height, kFrameInterval, true}, {}};
        }
    }
    // Setting the problem before returning nothing makes it the sentence shown until the retry
    // finds the target.
    if (!plan) {
        setProblem(texts::notThereAnyMore(deviceName()));
        return std::nullopt;
    }
    // The opening sentence stays until the first picture clears it in deliverConverted.
    plan->opening = texts::sharing(deviceName());
    return plan;
}

void ScreenShareCapture::picture(const BgraImage& image, uint64_t host) {
    deliverConverted(image, host);
}

std::string ScreenShareCapture::failure(const std::string& reason) const {
    return texts::couldNotShare(deviceName(), reason);
}

std::string ScreenShareCapture::streamStopped(const std::string& reason) const {
    return texts::sharingStopped(reason);
}

}  // namespace quillon
