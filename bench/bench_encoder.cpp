// H.264 at 1920x1080: how fast each libx264 preset encodes a demanding moving picture on two
// cores (the figures behind the presets we choose between), the time from capture to onEncoded
// with the CPU per picture at 30 and 60 pictures a second, and where the preset settles.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "encode/libav_h264_codec.h"
#include "encode/libav_video_encoder.h"
#include "encode/video_encoder.h"
#include "encoder_pictures.h"
#include "thread_cpu.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster"};

// Pictures back to back through one libx264 codec: the rate it sustains and the time per picture.
// Run under `taskset -c 0,1` with threads = 2 for the two-core figure.
void BM_X264Preset(benchmark::State& state) {
    H264Settings settings;
    settings.width = kBenchWidth;
    settings.height = kBenchHeight;
    settings.bitrate = kBenchBitrate;
    settings.fps = 60;
    settings.color = {1, 1, 1, false};
    settings.backend = H264Backend::x264;
    settings.x264Preset = kPresets[state.range(0)];
    settings.x264Threads = int(state.range(1));
    int error = 0;
    auto codec = LibavH264Codec::open(settings, error);
    if (!codec) {
        state.SkipWithError("libx264 did not open");
        return;
    }
    std::vector<double> millis;
    int64_t index = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        codec->send(*noisePicture(index), index * 16'667, false);
        while (codec->receive() == 0) {
            bytes += size_t(codec->packet().size);
            codec->releasePacket();
        }
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++index;
    }
    state.SetLabel(settings.x264Preset + ", " + std::to_string(settings.x264Threads) + " threads");
    state.SetItemsProcessed(index);
    state.counters["p50_ms"] = percentile(millis, 0.5);
    state.counters["p99_ms"] = percentile(millis, 0.99);
    state.counters["Mbit_per_s_at_60"] = double(bytes) * 8 * 60 / double(index) / 1e6;
}
BENCHMARK(BM_X264Preset)
    ->ArgsProduct({{0, 1, 2, 3}, {2}})
    ->Args({0, 4})
    ->Iterations(600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const PixelBufferRef& benchPicture(bool desktop, int64_t index) {
    return desktop ? desktopPicture(index) : noisePicture(index);
}

std::chrono::steady_clock::duration intervalOf(double fps) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / fps));
}

// Pictures paced at the frame rate through VideoEncoder as the pipeline uses it, which builds
// the encoder when the first picture arrives: latency from each picture's capture time to
// onEncoded over the whole run, the codec's opening and warm-up included (they count toward
// the first pictures), and the process CPU per picture. `screen:0` is the noise, 1 the desktop.
// `dropped` pictures found the encoder's queue full or gave way to a newer one while the codec
// started, and count in no percentile; `steady_p99_ms` leaves out the first second; `first_ms`
// runs from the first capture to the first delivery.
void BM_EncodeToDelivery(benchmark::State& state) {
    const double fps = double(state.range(0));
    const bool desktop = state.range(1) == 1;
    benchPicture(desktop, 0);  // drawn before the clock starts
    const auto total = size_t(state.max_iterations);
    std::vector<Clock::time_point> captured(total);
    std::vector<Clock::time_point> delivered(total);
    std::unique_ptr<VideoEncoder> encoder;
    const auto interval = intervalOf(fps);
    const double cpuBefore = processCpuSeconds();
    auto next = Clock::now();
    int index = 0;
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        // A picture held up by the encoder's opening was still captured on time.
        captured[size_t(index)] = next;
        next += interval;
        const PixelBufferRef& picture = benchPicture(desktop, index);
        if (!encoder) {
            encoder = VideoEncoder::make(kBenchWidth, kBenchHeight, kBenchBitrate, fps, picture->attachments);
            encoder->onEncoded = [&](const EncodedFrame& frame) {
                delivered[size_t(frame.sampleIndex)] = Clock::now();
            };
        }
        encoder->encode(picture, uint64_t(index) * uint64_t(1e9 / fps), index);
        ++index;
    }
    encoder->invalidate();
    const double cpu = processCpuSeconds() - cpuBefore;

    // All pictures, and those captured a second or more after the first: what the start adds.
    std::vector<double> latencies;
    std::vector<double> steady;
    for (size_t i = 0; i < total; ++i) {
        if (delivered[i] == Clock::time_point{}) continue;
        latencies.push_back(std::chrono::duration<double, std::milli>(delivered[i] - captured[i]).count());
        if (captured[i] - captured[0] >= std::chrono::seconds(1)) steady.push_back(latencies.back());
    }
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["steady_p99_ms"] = percentile(steady, 0.99);
    // What a viewer waits for the first picture: from the first capture to the first delivery.
    auto firstOut = Clock::time_point::max();
    for (const auto at : delivered)
        if (at != Clock::time_point{}) firstOut = std::min(firstOut, at);
    state.counters["first_ms"] = std::chrono::duration<double, std::milli>(firstOut - captured[0]).count();
    state.counters["cpu_ms_per_picture"] = cpu * 1000 / double(total);
    state.counters["dropped"] = double(total - latencies.size());
}
BENCHMARK(BM_EncodeToDelivery)
    ->ArgNames({"fps", "screen"})
    ->ArgsProduct({{30, 60}, {0, 1}})
    ->Iterations(600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 40 s of 1080p60 through VideoEncoder (its threads as the machine gives them), to see where its
// preset settles on the cores the benchmark runs on (`taskset`): every switch with the mean
// encode time that decided it. `settled` is 1 for superfast at the end, 0 for ultrafast;
// `down_at_ms`/`up_at_ms` the mean encode time (ultrafast's, when stepping up) of the first
// switch each way, 0 when there was none; `superfast_pct` the share of the run spent at it.
void BM_PresetSettle(benchmark::State& state) {
    const bool desktop = state.range(0) == 1;
    constexpr double kFps = 60;
    constexpr auto kRun = std::chrono::seconds(40);
    benchPicture(desktop, 0);
    std::vector<LibavVideoEncoder::PresetSwitch> switches;
    size_t delivered = 0;
    // From capture to delivery over the last 10 s: about the encode time of the preset it settled
    // on, while it keeps up.
    constexpr auto kLastStretch = std::chrono::seconds(10);
    std::vector<double> lastLatencies;
    int64_t index = 0;
    for (auto _ : state) {
        auto encoder = VideoEncoder::make(kBenchWidth, kBenchHeight, kBenchBitrate, kFps,
                                          benchPicture(desktop, 0)->attachments);
        auto* libav = dynamic_cast<LibavVideoEncoder*>(encoder.get());
        if (!libav) return state.SkipWithError("not libx264: no preset to choose");
        // Both called on the encoder's thread, read here after invalidate has joined it.
        libav->onPresetSwitch = [&](const LibavVideoEncoder::PresetSwitch& change) { switches.push_back(change); };
        const auto start = Clock::now();
        encoder->onEncoded = [&](const EncodedFrame& frame) {
            ++delivered;
            const auto captured = start + intervalOf(kFps) * int64_t(frame.sampleIndex);
            if (captured >= start + kRun - kLastStretch)
                lastLatencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - captured).count());
        };
        for (auto next = start; next < start + kRun; next += intervalOf(kFps), ++index) {
            std::this_thread::sleep_until(next);
            encoder->encode(benchPicture(desktop, index), uint64_t(double(index) * 1e9 / kFps), double(index));
        }
        encoder->invalidate();
    }
    const auto firstTime = [&](std::string_view preset) {
        for (const auto& change : switches)
            if (change.preset == preset) return change.meanEncodeMicros / 1000;
        return 0.0;
    };
    const double runMicros = double(index) * 1e6 / kFps;
    double richMicros = 0;
    int64_t since = 0;
    bool rich = PresetChooser().preset() == PresetChooser::kRich;
    for (const auto& change : switches) {
        if (rich) richMicros += double(change.ptsMicros - since);
        since = change.ptsMicros;
        rich = change.preset == PresetChooser::kRich;
    }
    if (rich) richMicros += runMicros - double(since);
    state.counters["settled"] = rich ? 1 : 0;
    state.counters["switches"] = double(switches.size());
    state.counters["down_at_ms"] = firstTime(PresetChooser::kFast);
    state.counters["up_at_ms"] = firstTime(PresetChooser::kRich);
    state.counters["superfast_pct"] = 100 * richMicros / runMicros;
    state.counters["dropped"] = double(index) - double(delivered);
    state.counters["last10s_p50_ms"] = percentile(lastLatencies, 0.5);
    std::string log;
    for (const auto& change : switches) {
        log += std::string(change.preset) + "@" + std::to_string(change.ptsMicros / 100'000 / 10.0).substr(0, 4) +
               "s ";
    }
    state.SetLabel(log.empty() ? "no switch" : log);
}
BENCHMARK(BM_PresetSettle)
    ->ArgNames({"screen"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
