// The set-top-box link carrying a whole stream for a few seconds: 1080p30 pictures at 20 Mbit/s
// and 5 ms blocks of stereo sound at real pace, to 8 pinned viewers on loopback. What it costs is
// the process's CPU time less the viewers' reading threads, per second of stream.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include "allocation_counter.h"
#include "appletv/apple_tv_link.h"
#include "appletv_peers.h"
#include "base/host_time.h"
#include "thread_cpu.h"

namespace quillon {

namespace {

using Steady = std::chrono::steady_clock;

constexpr auto kStreamLength = std::chrono::seconds(3);
constexpr int kBlockFrames = 240;
constexpr auto kBlockInterval = std::chrono::microseconds(5000);
constexpr auto kPictureInterval = std::chrono::microseconds(33'333);
constexpr int kKeyframeInterval = 60;
// 20 Mbit/s at 30 pictures a second: (250 KB + 59 x 80 KB) / 60 is about 83 KB a picture.
constexpr size_t kKeyframeBytes = 250'000;
constexpr size_t kPictureBytes = 80'000;

double thisThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// What one feeding thread used while the stream ran.
struct ThreadUse {
    double cpuSeconds = 0;
    uint64_t allocations = 0;
};

template <typename Step>
ThreadUse runPaced(Steady::time_point start, std::chrono::microseconds interval, Step step) {
    const double cpu = thisThreadCpuSeconds();
    const uint64_t allocations = benchThreadAllocations();
    for (auto next = start; next < start + kStreamLength; next += interval) {
        std::this_thread::sleep_until(next);
        step();
    }
    return {thisThreadCpuSeconds() - cpu, benchThreadAllocations() - allocations};
}

EncodedFrame picture(size_t size, bool keyframe) {
    std::mt19937 random(11);
    EncodedFrame frame;
    frame.data.resize(size);
    for (auto& byte : frame.data) byte = uint8_t(random());
    frame.keyframe = keyframe;
    frame.width = 1920;
    frame.height = 1080;
    return frame;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void linkStream1080p30(benchmark::State& state) {
    BenchPeers peers(size_t(state.range(0)), kBenchPassword);
    AppleTVLink::Options options;
    options.bindAddress = INADDR_LOOPBACK;  // real 400 µs pauses and the real silence timer
    AppleTVLink link(std::string(kBenchPassword), options);
    if (state.range(1) == 0) link.udp().useOneDatagramSends();
    if (state.range(1) == 1 && !link.udp().segmenting())
        return state.SkipWithError("this kernel takes no segmented sends");
    for (size_t i = 0; i < peers.size(); ++i) link.udp().add(peers.address(i), false, true);
    // The viewers offer keys the way a box does; the silence timer's packets prove the keys.
    if (!peers.exchangeOverNetwork(loopbackAt(link.udp().localPort()), std::chrono::seconds(3)) ||
        !peers.eachOpensEnvelope(std::chrono::seconds(3))) {
        return state.SkipWithError("key exchange with the link failed");
    }
    peers.startDraining();

    std::vector<float> block(size_t(kBlockFrames) * 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(float(i) * 0.06f);
    EncodedFrame keyframe = picture(kKeyframeBytes, true);
    EncodedFrame delta = picture(kPictureBytes, false);

    for (auto _ : state) {
        const auto start = Steady::now() + std::chrono::milliseconds(20);
        const double cpuBefore = processCpuSeconds();
        const double drainBefore = peers.drainCpuSeconds();
        const uint64_t allocationsBefore = benchProcessAllocations();
        const uint64_t datagramsBefore = peers.datagrams();
        const uint64_t envelopesBefore = peers.envelopes();
        const uint64_t bytesBefore = peers.bytes();
        ThreadUse sound, pictures;
        std::thread soundThread([&] {
            sound = runPaced(start, kBlockInterval, [&] {
                link.push(block.data(), kBlockFrames, 2, AppleTVLink::kStreamRate, HostTime::now());
            });
        });
        std::thread pictureThread([&] {
            int number = 0;
            pictures = runPaced(start, kPictureInterval, [&] {
                EncodedFrame& frame = number++ % kKeyframeInterval == 0 ? keyframe : delta;
                frame.sampleIndex = HostTime::nowSeconds();
                link.send(frame);
            });
        });
        // Each feeding thread's first seal makes its own cipher context and random generator; the
        // steady figure leaves the first half second out.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(500));
        const uint64_t steadyAllocationsFrom = benchProcessAllocations();
        const long steadyFaultsFrom = minorFaults();
        const uint64_t steadyDatagramsFrom = peers.datagrams();
        soundThread.join();
        pictureThread.join();
        const double steadyAllocations = double(benchProcessAllocations() - steadyAllocationsFrom);
        const double steadyFaults = double(minorFaults() - steadyFaultsFrom);
        // The last bursts reach the viewers.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double wall = std::chrono::duration<double>(Steady::now() - start).count();
        const double linkCpu =
            processCpuSeconds() - cpuBefore - (peers.drainCpuSeconds() - drainBefore);
        const double datagrams = double(peers.datagrams() - datagramsBefore);
        const uint64_t allocations = benchProcessAllocations() - allocationsBefore;

        state.counters["linkCpuPctOfCore"] = 100.0 * linkCpu / wall;
        state.counters["soundCallerPct"] = 100.0 * sound.cpuSeconds / wall;
        state.counters["pictureCallerPct"] = 100.0 * pictures.cpuSeconds / wall;
        state.counters["linkThreadsPct"] =
            100.0 * (linkCpu - sound.cpuSeconds - pictures.cpuSeconds) / wall;
        state.counters["viewerReadPct"] = 100.0 * (peers.drainCpuSeconds() - drainBefore) / wall;
        state.counters["datagramsPerSec"] = datagrams / wall;
        state.counters["MbitPerSecPerViewer"] =
            8.0 * double(peers.bytes() - bytesBefore) / wall / 1e6 / double(peers.size());
        state.counters["allocsPerDatagram"] = double(allocations) / datagrams;
        state.counters["steadyAllocs"] = steadyAllocations;
        state.counters["steadyPageFaults"] = steadyFaults;
        state.counters["steadyAllocsPerDatagram"] =
            steadyAllocations / double(peers.datagrams() - steadyDatagramsFrom);
        state.counters["feedAllocs"] = double(sound.allocations + pictures.allocations);
        state.counters["sealedPct"] = 100.0 * double(peers.envelopes() - envelopesBefore) / datagrams;
        state.counters["load1"] = [] {
            double load[1] = {0};
            return getloadavg(load, 1) == 1 ? load[0] : -1.0;
        }();
    }
    peers.stopDraining();
}
// segmented:1 sends each burst of picture fragments to a viewer in one segmented send, 0 one
// datagram a send: both paths in the same run.
BENCHMARK(linkStream1080p30)
    ->ArgNames({"peers", "segmented"})
    ->ArgsProduct({{1, 8}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

}  // namespace quillon
