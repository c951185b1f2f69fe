#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace quillon {

// A 16-bit stereo WAV file of one sine tone, for a player to play into the sound server.
inline void writeToneWav(const std::string& path, double frequency, double amplitude,
                         double seconds, uint32_t rate = 48000) {
    const uint32_t frames = uint32_t(seconds * rate);
    const uint32_t dataBytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (uint32_t f = 0; f < frames; ++f) {
        const auto sample =
            int16_t(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * frequency * f / rate)));
        u16(uint16_t(sample));
        u16(uint16_t(sample));
    }
}

// The amplitude of `frequency` in one channel of interleaved samples (Goertzel).
inline double toneAmplitude(const std::vector<float>& samples, int64_t channels, double rate,
                            double frequency) {
    const size_t frames = samples.size() / size_t(channels);
    if (frames == 0) return 0;
    const double w = 2 * M_PI * frequency / rate;
    double s1 = 0, s2 = 0;
    for (size_t f = 0; f < frames; ++f) {
        const double s0 = samples[f * size_t(channels)] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(frames);
}

// The amplitude of `frequency` in the cleanest 0.1 s of the samples: a busy machine's player or
// capture may leave gaps, which only lower the windows they fall in, while a wrong gain or mix
// shows in every window.
inline double cleanestToneAmplitude(const std::vector<float>& samples, int64_t channels, double rate,
                                    double frequency) {
    const size_t window = size_t(rate / 10) * size_t(channels);
    double best = 0;
    for (size_t start = 0; window > 0 && start + window <= samples.size(); start += window) {
        const std::vector<float> piece(samples.begin() + long(start), samples.begin() + long(start + window));
        best = std::max(best, toneAmplitude(piece, channels, rate, frequency));
    }
    return best;
}

// The level of a tone in one channel from its mean square (amplitude = RMS × √2), and its
// frequency from how often it crosses zero: both hold when pieces of the sound are missing, where
// the phase jumps spoil the Goertzel filter above.
inline double toneLevel(const std::vector<float>& samples, int64_t channels) {
    const size_t frames = samples.size() / size_t(channels);
    if (frames == 0) return 0;
    double squares = 0;
    for (size_t f = 0; f < frames; ++f)
        squares += double(samples[f * size_t(channels)]) * samples[f * size_t(channels)];
    return std::sqrt(2 * squares / double(frames));
}

inline double crossingFrequency(const std::vector<float>& samples, int64_t channels, double rate) {
    const size_t frames = samples.size() / size_t(channels);
    if (frames < 2) return 0;
    size_t crossings = 0;
    for (size_t f = 1; f < frames; ++f) {
        crossings +=
            (samples[(f - 1) * size_t(channels)] < 0) != (samples[f * size_t(channels)] < 0);
    }
    return double(crossings) / 2 / (double(frames) / rate);
}

}  // namespace quillon
