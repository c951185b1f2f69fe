// What one 10 ms block of stereo sound costs the capture's thread in the model's sound handler:
// meters only (no receiver wants sound), and with one Mac receiver subscribed to sound (the
// message is built and handed to the server's queue). And how long a block takes from the
// capture's hand-over to its Opus packets reaching a set-top box on loopback.
#include "allocation_counter.h"
#include "appletv_peers.h"
#include "fanout_receiver.h"

#include "appletv/apple_tv_link.h"
#include "base/host_time.h"
#include "base/manual_main_loop.h"
#include "base/settings_store.h"
#include "model/quillon_model.h"
#include "receiver/quillon_wire.h"
#include "tests/model/memory_credentials.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace quillon {
namespace {

constexpr int64_t kFrames = 480;  // 10 ms at 48 kHz
constexpr int64_t kChannels = 2;

void handlerPerBlock(benchmark::State& state) {
    const bool receiver = state.range(0) != 0;
    std::string dir = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    ManualMainLoop loop;
    SettingsStore settings(std::filesystem::path(dir) / "settings.json");
    QuillonModel::Dependencies deps(loop, settings);
    deps.serverReach = QuillonServer::Reach::loopback;
    deps.pictureCatalogue = [] { return std::vector<VideoSource>{}; };
    auto model = QuillonModel::create(std::move(deps));
    std::unique_ptr<FanoutReceiver> listener;
    if (receiver) {
        listener = std::make_unique<FanoutReceiver>(model->server().port(), QuillonWire::kWantsSound);
        while (model->server().counts().sound < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const SoundHandler handler = model->soundHandler(kChannels, 48000);
    std::vector<float> block(size_t(kFrames * kChannels));
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(i % 97) / 97.0f - 0.5f;
    uint64_t host = 1'000'000'000;
    const uint64_t allocationsBefore = benchThreadAllocations();
    for (auto _ : state) {
        handler(block.data(), kFrames, kChannels, host);
        host += 10'000'000;
    }
    state.counters["allocationsPerBlock"] =
        double(benchThreadAllocations() - allocationsBefore) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
    listener.reset();
    model.reset();
    std::filesystem::remove_all(dir);
}
// 3000 blocks are 30 s of sound, 11.5 MB: below the back-pressure limit, so the receiver stays.
BENCHMARK(handlerPerBlock)->ArgName("receiver")->Arg(0)->Arg(1)->Iterations(3000);

// From the moment a capture hands a 10 ms block to the model's handler until both of its 5 ms
// Opus packets, sealed, have arrived at one paired box's socket on loopback: peaks, the link's
// push (Opus encoding, sealing, sendto) and the kernel's loopback delivery. The silence timer is
// off so that only the block's own packets arrive.
void captureToOpusPacket(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return state.SkipWithError("mkdtemp failed");
    ManualMainLoop loop;
    SettingsStore settings(std::filesystem::path(dir) / "settings.json");
    MemoryCredentials credentials;
    credentials.secrets["stream-password/"] = std::string(kBenchPassword);
    QuillonModel::Dependencies deps(loop, settings);
    deps.serverReach = QuillonServer::Reach::loopback;
    deps.pictureCatalogue = [] { return std::vector<VideoSource>{}; };
    deps.credentials = &credentials;
    deps.makeAppleTVLink = [](const std::string& password) {
        AppleTVLink::Options options;
        options.bindAddress = INADDR_LOOPBACK;
        options.silenceTimer = false;
        return std::make_shared<AppleTVLink>(password, options);
    };
    auto model = QuillonModel::create(std::move(deps));
    AppleTVLink* link = model->appleTV();
    if (!link) return state.SkipWithError("no set-top-box link");
    BenchPeers box(1, kBenchPassword);
    link->udp().add(box.address(0), false, true);
    const SoundHandler handler = model->soundHandler(kChannels, 48000);
    std::vector<float> block(size_t(kFrames * kChannels));
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(float(i / 2) * 0.13f);
    if (!box.exchangeOverNetwork(loopbackAt(link->udp().localPort()), std::chrono::seconds(3))) {
        return state.SkipWithError("key exchange with the link failed");
    }
    handler(block.data(), kFrames, kChannels, HostTime::now());
    if (!box.eachOpensEnvelope(std::chrono::seconds(3)))
        return state.SkipWithError("no packet opened");
    box.startDraining();

    double handlerSeconds = 0;
    for (auto _ : state) {
        const uint64_t arrived = box.envelopes();
        const auto start = std::chrono::steady_clock::now();
        handler(block.data(), kFrames, kChannels, HostTime::now());
        const auto returned = std::chrono::steady_clock::now();
        // Both packets of the block; a bound only, so that a lost datagram cannot hang the run.
        while (box.envelopes() < arrived + 2 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
            std::this_thread::yield();
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        handlerSeconds += std::chrono::duration<double>(returned - start).count();
    }
    state.counters["handlerReturnUs"] = 1e6 * handlerSeconds / double(state.iterations());
    box.stopDraining();
    model.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(captureToOpusPacket)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
