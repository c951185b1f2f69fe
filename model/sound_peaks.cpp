/*
 * Collects per-channel absolute peaks from the sound thread under one lock. The meter timer takes
 * them, which hands them out and resets them. It then turns them into levels 0…1 that rise at once
 * and fall slowly.
 */
#include "sound_peaks.h"

#include <algorithm>
#include <cmath>

namespace quillon {

void SoundPeaks::accumulate(const float* samples, int64_t frames, int64_t blockChannels,
                            int64_t channels) {
    // Example: a block of 8 channels for a 2-channel format reads 2 values per frame but still
    // steps 8 floats per frame.
    const int64_t used = std::min({blockChannels, channels, int64_t(kMeterChannels)});
    if (used <= 0 || frames <= 0) return;
    std::lock_guard hold(peakLock);
    for (int64_t f = 0; f < frames; ++f) {
        const float* frame = samples + f * blockChannels;
        for (int64_t c = 0; c < used; ++c) {
            const float value = std::fabs(frame[c]);
            if (value > peaks[c]) peaks[c] = value;
        }
    }
}

MeterLevels SoundPeaks::take() {
    std::lock_guard hold(peakLock);
    MeterLevels copy = peaks;
    // Cleared after copying, so the next take() sees only newer samples.
    peaks.fill(0.0f);
    return copy;
}

// A piecewise-linear percentage over decibels; each boundary belongs to the segment above it.
float meterLevel(float peak) {
    // The floor turns a zero peak into −120 dB instead of log10(0). Example: peak 0.1 is −20 dB,
    // which falls in the last segment and gives 50%, so 0.5; peak 1.0 gives 100%.
    const float dB = 20.0f * std::log10(std::max(peak, 0.000001f));
    if (dB < -70.0f) return 0.0f;
    float percent;
    if (dB < -60.0f) {
        percent = (dB + 70.0f) * 0.25f;
    } else if (dB < -50.0f) {
        percent = (dB + 60.0f) * 0.5f + 2.5f;
    } else if (dB < -40.0f) {
        percent = (dB + 50.0f) * 0.75f + 7.5f;
    } else if (dB < -30.0f) {
        percent = (dB + 40.0f) * 1.5f + 15.0f;
    } else if (dB < -20.0f) {
        percent = (dB + 30.0f) * 2.0f + 30.0f;
    } else {
        percent = (dB + 20.0f) * 2.5f + 50.0f;
    }
    return std::clamp(percent / 100.0f, 0.0f, 1.0f);
}

MeterLevels nextLevels(const MeterLevels& previous, const MeterLevels& peaks) {
    MeterLevels levels;
    for (int c = 0; c < kMeterChannels; ++c) {
        // Example: previous 0.5 with a silent block gives max(0, 0.42) = 0.42.
        levels[c] = std::max(meterLevel(peaks[c]), previous[c] - kMeterFall);
    }
    return levels;
}

}  // namespace quillon
