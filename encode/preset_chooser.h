#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "encode/fixed_ring.h"

namespace quillon {

// Picks libx264's preset from how long the last pictures took to encode: superfast, the better
// picture for the same bits, while the encoder keeps up with it; ultrafast once the encode time
// nears the time between pictures; superfast again after a long enough margin. A switch opens
// the codec again (a new stream starting with a keyframe), so it happens at most once in 10 s of
// capture time.
class PresetChooser {
  public:
    static constexpr std::string_view kRich = "superfast";
    static constexpr std::string_view kFast = "ultrafast";
    // Pictures whose mean encode time is compared with the time between them.
    static constexpr size_t kWindow = 30;
    // Down when the mean reaches this part of the interval: the queue is close to filling.
    static constexpr double kDownAt = 0.8;
    // Up when ultrafast's mean, times what superfast costs more, stays below this part.
    static constexpr double kUpBelow = 0.6;
    // superfast takes about 1.7 times ultrafast's time on the same pictures (BENCHMARKS.md).
    static constexpr double kRichCost = 1.8;
    static constexpr int64_t kMinSwitchMicros = 10'000'000;

    std::string_view preset() const { return rich_ ? kRich : kFast; }

    // One picture: its capture time, how long the codec took for it and the time since the
    // picture before it. The preset to switch to, when it is time to switch.
    std::optional<std::string_view> note(int64_t ptsMicros, double encodeMicros, double intervalMicros);

    // The means over the window that decided the last switch (zero before any).
    struct Window {
        double encodeMicros = 0;
        double intervalMicros = 0;
    };
    Window lastSwitchWindow() const { return lastSwitchWindow_; }

  private:
    struct Sample {
        double encode = 0;
        double interval = 0;
    };

    bool rich_ = true;
    std::optional<int64_t> lastSwitch_;   // capture time of the last switch
    std::optional<int64_t> marginSince_;  // capture time from which ultrafast has had room
    FixedRing<Sample, kWindow> recent_;
    double encodeSum_ = 0;
    double intervalSum_ = 0;
    Window lastSwitchWindow_;
};

}  // namespace quillon
