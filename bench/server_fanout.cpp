// One 20 Mbit/s picture stream from QuillonServer::send to 1, 8 and 32 loopback receivers:
// the server thread's CPU per second of stream, and the time from send to each receiver's
// complete read of the picture.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/host_time.h"
#include "bench/fanout_receiver.h"
#include "bench/thread_cpu.h"
#include "receiver/quillon_server.h"

namespace quillon {
namespace {

// Each run streams 90 pictures, which is 3 seconds at 30 a second.
constexpr double kFps = 30;
constexpr double kStreamSeconds = 3;
constexpr int kPictures = int(kFps * kStreamSeconds);
constexpr int kKeyframeEvery = 60;
// Integer division gives 83,333 bytes a picture.
constexpr size_t kPictureBytes = 20'000'000 / 8 / 30;  // 20 Mbit/s at 30 pictures a second

// A picture in the encoder's layout, about kPictureBytes long; the slice bytes are noise.
EncodedFrame makePicture(bool keyframe, std::mt19937& random) {
    // The bytes follow the layout `EncodedFrameLayout::pack` writes: a count byte, then
    // length-prefixed parameter sets, a 32-bit total and one 32-bit-prefixed unit. For a delta
    // picture the header is 1 byte, so `slice` is 83,333 − 1 − 8 = 83,324 and the whole picture is
    // 83,333 bytes. For a keyframe the header is 1 + 12 + 6 = 19 bytes, so `slice` is 83,306.
    EncodedFrame frame;
    frame.keyframe = keyframe;
    frame.width = 1920;
    frame.height = 1080;
    const std::vector<uint8_t> sps{0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x02, 0x27};
    const std::vector<uint8_t> pps{0x68, 0xee, 0x3c, 0x80};
    frame.data.push_back(keyframe ? 2 : 0);
    if (keyframe) {
        for (const auto* set : {&sps, &pps}) {
            appendU16(frame.data, uint16_t(set->size()));
            appendBytes(frame.data, *set);
        }
    }
    const size_t slice = kPictureBytes - frame.data.size() - 8;
    appendU32(frame.data, uint32_t(slice + 4));
    appendU32(frame.data, uint32_t(slice));
    // The unit's header byte counts as part of `slice`; the noise then fills the rest of it.
    frame.data.push_back(keyframe ? 0x65 : 0x41);
    while (frame.data.size() < kPictureBytes) frame.data.push_back(uint8_t(random()));
    return frame;
}

// Gives the CPU time of the calling thread, while `threadCpuSeconds` reads another thread's time
// through /proc.
double threadCpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Reorders `values` in place, but only partly. The index is floor(p·n), capped at the last value:
// with 100 values, p = 0.99 picks index 99, the largest, and p = 0.5 picks index 50.
double percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(at), values.end());
    return values[at];
}

void serverFanout(benchmark::State& state) {
    const int receiverCount = int(state.range(0));
    const bool paced = state.range(1) != 0;
    std::mt19937 random(7);
    const EncodedFrame keyframe = makePicture(true, random);
    const EncodedFrame delta = makePicture(false, random);

    auto server = std::make_shared<QuillonServer>(nullptr, "bench", QuillonServer::Reach::loopback);
    std::atomic<int> keyframeRequests{0};
    server->setOnKeyframeRequest([&] { ++keyframeRequests; });
    server->start();
    // Looked up by name, cut to 15 bytes as /proc shows it. The CPU time of this thread is
    // measured apart from the benchmark thread.
    const auto serverThread = findThread("baravel.quillon.server");
    if (server->port() == 0 || !serverThread) {
        state.SkipWithError("the server did not start");
        return;
    }
    std::vector<std::unique_ptr<FanoutReceiver>> receivers;
    for (int i = 0; i < receiverCount; ++i)
        receivers.push_back(
            std::make_unique<FanoutReceiver>(server->port(), QuillonWire::kWantsPicture));
    // Waits up to 5 s for the server to count every receiver as a picture subscriber. The
    // benchmark goes on even if some never do.
    const auto subscribed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server->counts().picture < receiverCount &&
           std::chrono::steady_clock::now() < subscribed)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Requests made while subscribing are dropped, so the counter only reflects the stream itself.
    keyframeRequests = 0;

    double serverCpu = 0, sendCpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuBefore = threadCpuSeconds(*serverThread);
        const double start = HostTime::nowSeconds();
        for (int i = 0; i < kPictures; ++i) {
            if (paced) {
                // Picture i is due i/30 s after the start. The loop sleeps again when `sleep_for`
                // wakes early. When unpaced, pictures are sent back to back.
                const double due = start + i / kFps;
                while (HostTime::nowSeconds() < due)
                    std::this_thread::sleep_for(
                        std::chrono::duration<double>(due - HostTime::nowSeconds()));
            }
            // Only the CPU this thread spends inside `send` is summed, not the wall time.
            const double sendStart = threadCpuNow();
            server->send(i % kKeyframeEvery == 0 ? keyframe : delta, HostTime::nowSeconds());
            sendCpu += threadCpuNow() - sendStart;
        }
        // Every picture in, or what back-pressure left of them: stop once nothing moves.
        const auto received = [&] {
            uint64_t n = 0;
            for (const auto& r : receivers) n += r->pictures();
            return n;
        };
        // Waits until every receiver has every picture, or until the count has not changed for 0.5
        // s.
        const uint64_t wanted = uint64_t(kPictures) * uint64_t(receiverCount);
        uint64_t seen = received();
        double lastProgress = HostTime::nowSeconds();
        while (seen < wanted && HostTime::nowSeconds() - lastProgress < 0.5) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (const uint64_t now = received(); now != seen) {
                seen = now;
                lastProgress = HostTime::nowSeconds();
            }
        }
        // The wall time runs from the first send to the latest picture completion on any receiver.
        double end = start;
        for (const auto& r : receivers) end = std::max(end, r->lastPictureAt());
        wall = end - start;
        serverCpu = threadCpuSeconds(*serverThread) - cpuBefore;
    }

    uint64_t bytes = 0, pictures = 0;
    std::vector<double> latencies;
    for (auto& receiver : receivers) {
        // Latencies may only be read once the reading thread has been joined.
        receiver->stop();
        bytes += receiver->bytes();
        pictures += receiver->pictures();
        for (double l : receiver->latencies()) latencies.push_back(l * 1000);
    }
    state.counters["serverCpuMsPerStreamSec"] = serverCpu * 1000 / kStreamSeconds;
    state.counters["sendCallUsPerPicture"] = sendCpu * 1e6 / kPictures;
    state.counters["latencyMedianMs"] = percentile(latencies, 0.5);
    state.counters["latencyP99Ms"] = percentile(latencies, 0.99);
    state.counters["deliveredPct"] = 100.0 * double(pictures) / double(kPictures * receiverCount);
    state.counters["receivedMBps"] = double(bytes) / 1e6 / wall;
    state.counters["keyframeRequests"] = double(keyframeRequests.load());
}

// The product of the arguments gives six runs: 1, 8 and 32 receivers, each paced and unpaced.
BENCHMARK(serverFanout)
    ->ArgNames({"receivers", "paced"})
    ->ArgsProduct({{1, 8, 32}, {1, 0}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
