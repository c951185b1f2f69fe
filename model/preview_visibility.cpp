/*
 * Measures how steadily pictures kept arriving while the window was hidden. A hide stamps the host
 * time and the source's frame count; the next show compares them with the current values and
 * publishes a note with the rate.
 */
#include "model_texts.h"
#include "quillon_model.h"

#include "base/host_time.h"

#include <cstdio>

namespace quillon {

namespace {
constexpr double kNoteAfterSeconds = 2.0;
constexpr double kStoppedBelowRate = 1.0;  // pictures a second
}  // namespace

const std::shared_ptr<PreviewFeed>& QuillonModel::previewFeed() {
    if (!previewFeed_ && deps_.framePreview) previewFeed_ = std::make_shared<PreviewFeed>(deps_.framePreview);
    return previewFeed_;
}

void QuillonModel::updatePreviewVisibility(bool visible) {
    if (const auto& feed = previewFeed()) feed->setShown(visible);
    const int64_t frames = capture_ ? capture_->stats().frames : 0;
    const uint64_t now = deps_.hostNow ? deps_.hostNow() : HostTime::now();
    if (!visible) {
        // Only the first hide stamps, so repeated hidden calls keep the earliest time.
        if (!hiddenSince_) hiddenSince_ = HiddenSince{now, frames};
        return;
    }
    if (!hiddenSince_) return;
    const HiddenSince since = *hiddenSince_;
    hiddenSince_.reset();
    const double seconds = HostTime::seconds(now - since.host);
    // A return after 2 seconds or less publishes nothing, and the previous note stays.
    if (seconds <= kNoteAfterSeconds || !capture_) return;
    // Example: hidden for 10 s while the frame count went from 1000 to 1005 gives 0.5 a second;
    // that is below 1.0, so the stopped mark is added.
    const double rate = double(frames - since.frames) / seconds;
    char note[128];
    std::snprintf(note, sizeof note, ModelTexts::kHiddenNoteFormat, seconds, rate);
    std::string text = note + capture_->deviceName();
    if (rate < kStoppedBelowRate) text += ModelTexts::kHiddenNoteStopped;
    publish(hiddenNote_, std::move(text), Property::hiddenNote);
}

}  // namespace quillon
