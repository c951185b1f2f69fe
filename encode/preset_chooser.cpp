#include "preset_chooser.h"

namespace quillon {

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

    bool wanted = false;
    if (rich_) {
        wanted = encodeSum_ >= kDownAt * intervalSum_;
    } else {
        if (encodeSum_ * kRichCost < kUpBelow * intervalSum_) {
            if (!marginSince_) marginSince_ = ptsMicros;
        } else {
            marginSince_.reset();
        }
        wanted = marginSince_ && ptsMicros - *marginSince_ >= kMinSwitchMicros;
    }
    if (!wanted || (lastSwitch_ && ptsMicros - *lastSwitch_ < kMinSwitchMicros)) return std::nullopt;

    rich_ = !rich_;
    lastSwitch_ = ptsMicros;
    marginSince_.reset();
    lastSwitchWindow_ = {encodeSum_ / double(kWindow), intervalSum_ / double(kWindow)};
    // Times of the other preset say nothing about this one.
    while (!recent_.empty()) recent_.pop();
    encodeSum_ = 0;
    intervalSum_ = 0;
    return preset();
}

}  // namespace quillon
