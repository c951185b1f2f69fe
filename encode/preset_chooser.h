#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "encode/fixed_ring.h"

namespace quillon {

// Picks libx264's preset from how long the last pictures took to encode. It starts at ultrafast,
// which keeps up at the start on the slowest machines we run on, and moves to superfast, the
// better picture for the same bits, once ultrafast's times have shown for a few seconds, a
// keyframe and the pictures after it included, that superfast would keep up; back to ultrafast
// once the encode times near the time between pictures, and up again only after a longer margin.
// A switch opens the codec again (a new stream starting with a keyframe), so it happens at most
// once in 10 s of capture time.
class PresetChooser {
  public:
    static constexpr std::string_view kRich = "superfast";
    static constexpr std::string_view kFast = "ultrafast";
    // Pictures whose encode times are compared with the time between them.
    static constexpr size_t kWindow = 30;
    // Down when the mean reaches this part of the interval: the queue is close to filling.
    static constexpr double kDownAt = 0.8;
    // Down, too, when more than this many of the window's pictures took the whole interval or
    // more: the pictures behind each of them wait, though the mean keeps up.
    static constexpr size_t kSlowAllowed = 3;
    // Up when ultrafast's mean, times what superfast costs more, stays below this part, and its
    // slow pictures (the tenth slowest part of the window) would stay below kDownAt.
    static constexpr double kUpBelow = 0.6;
    // superfast takes 1.2 to 1.7 times ultrafast's time on the same pictures (BENCHMARKS.md).
    static constexpr double kRichCost = 1.8;
    static constexpr int64_t kMinSwitchMicros = 10'000'000;
    // The margin that moves up from the start: longer than the encoder's keyframe interval (4 s),
    // since superfast's keyframes, and the pictures right after them, are its slowest.
    static constexpr int64_t kFirstUpMarginMicros = 5'000'000;

    std::string_view preset() const { return rich_ ? kRich : kFast; }

    // One picture: its capture time, how long the codec took for it and the time since the
    // picture before it. The preset to switch to, when it is time to switch.
    std::optional<std::string_view> note(int64_t ptsMicros, double encodeMicros, double intervalMicros);

    // The window that decided the last switch (zeros before any): its mean encode time and
    // interval, and its slow end (the fourth slowest of its pictures).
    struct Window {
        double encodeMicros = 0;
        double intervalMicros = 0;
        double slowEncodeMicros = 0;
    };
    Window lastSwitchWindow() const { return lastSwitchWindow_; }

  private:
    struct Sample {
        double encode = 0;
        double interval = 0;
    };

    // The window's encode time that more than kSlowAllowed of its pictures reach.
    double slowEnd() const;
    bool wantsDown(double slow) const;
    bool hasMarginUp(double slow) const;

    bool rich_ = false;
    std::optional<int64_t> lastSwitch_;   // capture time of the last switch
    std::optional<int64_t> marginSince_;  // capture time from which ultrafast has had room
    FixedRing<Sample, kWindow> recent_;
    double encodeSum_ = 0;
    double intervalSum_ = 0;
    Window lastSwitchWindow_;
};

}  // namespace quillon
