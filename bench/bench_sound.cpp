// What one 10 ms block of stereo sound costs the capture's thread in the model's sound handler:
// meters only (no receiver wants sound), and with one Mac receiver subscribed to sound (the
// message is built and handed to the server's queue).
#include "allocation_counter.h"
#include "fanout_receiver.h"

#include "base/manual_main_loop.h"
#include "base/settings_store.h"
#include "model/quillon_model.h"
#include "receiver/quillon_wire.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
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

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
