// Screen capture per picture on the X server of $DISPLAY: the fingerprint alone, and whole
// sources measured on their delivery thread (capture through shared memory, fingerprint,
// conversion to NV12), for the Pro Tools window at 1920 x 1080 and 60 pictures a second and for
// a 3840 x 2160 display fitted to 1920 x 1080 at 30.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_main_loop.h"
#include "sources/fingerprint.h"
#include "sources/x11/screen_share_capture.h"
#include "sources/x11/screen_window_capture.h"
#include "sources/x11/x11_windows.h"
#include "thread_cpu.h"

namespace quillon {
namespace {

void fingerprint(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 4093);
    const BgraImage image{pixels.data(), size_t(width) * 4, width, height};
    for (auto _ : state) benchmark::DoNotOptimize(Fingerprint::of(image));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(fingerprint)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

// The fixture program's window, for as long as the benchmark runs.
class Window {
public:
    explicit Window(std::vector<std::string> args) {
        args.insert(args.begin(), QUILLON_FIXTURE_WINDOWS_PATH);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char line[32] = {};
        if (::read(out[0], line, sizeof line - 1) > 0) number_ = uint32_t(std::strtoul(line, nullptr, 10));
        ::close(out[0]);
    }
    ~Window() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    uint32_t number() const { return number_; }

private:
    pid_t pid_ = -1;
    uint32_t number_ = 0;
};

// Runs `source` for 3 seconds per iteration and reports its delivery thread's CPU.
void measure(benchmark::State& state, VideoFrameSource& source, const std::string& queueLabel) {
    std::atomic<int64_t> pictures{0};
    source.setOnFrame([&](const PixelBufferRef&, uint64_t) { ++pictures; });
    source.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the first round
    const auto tid = findThread(queueLabel);
    if (!tid) {
        state.SkipWithError("no delivery thread");
        return;
    }
    double cpu = 0, wall = 0;
    int64_t delivered = 0;
    for (auto _ : state) {
        const double cpuBefore = threadCpuSeconds(*tid);
        const int64_t before = pictures;
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += threadCpuSeconds(*tid) - cpuBefore;
        delivered += pictures - before;
    }
    source.stop();
    state.counters["picturesPerSec"] = double(delivered) / wall;
    state.counters["cpuPctOfCore"] = 100 * cpu / wall;
    state.counters["cpuUsPerPicture"] = delivered ? 1e6 * cpu / double(delivered) : 0;
}

// Argument: 1 for a picture that changes 60 times a second, 0 for a still one.
void proToolsWindow1080p60(benchmark::State& state) {
    std::vector<std::string> args{"--title", "Video", "--class", "pt,Pro Tools", "--size", "1920x1080"};
    if (state.range(0)) args.insert(args.end(), {"--changing", "--fps", "60"});
    Window window(args);
    ManualMainLoop loop;
    auto source = ScreenWindowCapture::make(loop, makeX11ScreenCaptureService());
    measure(state, *source, ScreenWindowCapture::kQueueLabel);
}
BENCHMARK(proToolsWindow1080p60)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void display2160pFittedAt30(benchmark::State& state) {
    auto service = makeX11ScreenCaptureService();
    const auto displays = service->shareableContent(true).displays;
    if (displays.empty() || displays[0].frame.width != 3840 || displays[0].frame.height != 2160) {
        state.SkipWithError("needs a 3840 x 2160 screen on $DISPLAY");
        return;
    }
    Window window({"--title", "Moving", "--class", "app,App", "--size", "3840x2160", "--changing"});
    ManualMainLoop loop;
    auto source = ScreenShareCapture::make("share:display:" + std::to_string(displays[0].number),
                                           "Screen", loop, service);
    measure(state, *source, ScreenShareCapture::kQueueLabel);
}
BENCHMARK(display2160pFittedAt30)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
