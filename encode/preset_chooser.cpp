/*
 * Keeps a sliding window of encode and interval samples with running sums, and once the window is
 * full decides whether to flip between the two presets. A flip empties the window, so the next
 * decision needs kWindow more pictures.
 */
#include "preset_chooser.h"

#include <algorithm>
#include <array>

namespace quillon {

double PresetChooser::slowEnd() const {
    std::array<double, kWindow> encodes{};
    for (size_t i = 0; i < recent_.size(); ++i) encodes[i] = recent_[i].encode;
    // With kWindow 30 and kSlowAllowed 3 this is index 26 ascending, the fourth largest, so more
    // than kSlowAllowed pictures reach it.
    const auto slow = encodes.begin() + std::ptrdiff_t(kWindow - 1 - kSlowAllowed);
    std::nth_element(encodes.begin(), slow, encodes.end());
    return *slow;
}

bool PresetChooser::wantsDown(double slow) const {
    const double interval = intervalSum_ / double(kWindow);
    // Compares sums rather than means: 30 pictures at 33,333 µs give intervalSum 1,000,000, so it
    // goes down once encodeSum reaches 800,000, a mean of about 26,667 µs.
    return encodeSum_ >= kDownAt * intervalSum_ || slow >= interval;
}

bool PresetChooser::hasMarginUp(double slow) const {
    const double interval = intervalSum_ / double(kWindow);
    // Scales ultrafast's times by kRichCost to project superfast's: at 33,333 µs intervals the
    // mean must stay under about 11,111 µs.
    return encodeSum_ * kRichCost < kUpBelow * intervalSum_ && slow * kRichCost < kDownAt * interval;
}

std::optional<std::string_view> PresetChooser::note(int64_t ptsMicros, double encodeMicros,
                                                    double intervalMicros) {
    if (recent_.full()) {
        const Sample oldest = recent_.pop();
        encodeSum_ -= oldest.encode;
        intervalSum_ -= oldest.interval;
    }
    recent_.push(Sample{encodeMicros, intervalMicros});
    encodeSum_ += encodeMicros;
    intervalSum_ += intervalMicros;
    if (!recent_.full()) return std::nullopt;

    const double slow = slowEnd();
    bool wanted = false;
    if (rich_) {
        wanted = wantsDown(slow);
    } else if (hasMarginUp(slow)) {
        if (!marginSince_) marginSince_ = ptsMicros;
        // The margin must hold without a break for this long; losing it resets marginSince_.
        wanted = ptsMicros - *marginSince_ >= (lastSwitch_ ? kMinSwitchMicros : kFirstUpMarginMicros);
    } else {
        marginSince_.reset();
    }
    if (!wanted || (lastSwitch_ && ptsMicros - *lastSwitch_ < kMinSwitchMicros)) return std::nullopt;

    rich_ = !rich_;
    lastSwitch_ = ptsMicros;
    marginSince_.reset();
    lastSwitchWindow_ = {encodeSum_ / double(kWindow), intervalSum_ / double(kWindow), slow};
    // Times of the other preset say nothing about this one.
    while (!recent_.empty()) recent_.pop();
    encodeSum_ = 0;
    intervalSum_ = 0;
    return preset();
}

}  // namespace quillon
