// What the preview costs: per 1080p picture while the window shows it (scaling and conversion
// on the preview queue, then drawing), against the naive way (full-size conversion, scaled
// while drawing); per picture while the window is hidden (the dropped hand-off); and the
// window's CPU share while the meters move ten times a second, for the meter panel alone and for
// the whole window over a running model.
#include "base/qt_main_loop.h"
#include "base/settings_store.h"
#include "encode/preview_feed.h"
#include "model/quillon_model.h"
#include "tests/model/fake_sound.h"
#include "thread_cpu.h"
#include "ui/frame_view.h"
#include "ui/meter_bank.h"
#include "ui/panel.h"
#include "ui/quillon_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

namespace quillon {
namespace {

const QSize kPreviewArea(600, 338);  // the window's preview at its ideal size, in pixels

PixelBufferRef grey1080p() {
    PixelBufferRef picture = PixelBufferPool::make(1920, 1080, PixelFormat::nv12)->draw();
    for (int p = 0; p < picture->planeCount(); ++p) {
        const Plane& plane = picture->plane(p);
        for (int row = 0; row < plane.height; ++row) std::memset(plane.data + row * plane.bytesPerRow, 128, size_t(plane.rowBytes));
    }
    return picture;
}

void previewVisible(benchmark::State& state) {
    FrameView view;
    view.setTargetSize(kPreviewArea);
    const PixelBufferRef picture = grey1080p();
    QImage window(kPreviewArea, QImage::Format_RGB32);
    for (auto _ : state) {
        view.show(picture);
        QPainter painter(&window);
        view.paint(painter, QRectF(QPointF(0, 0), QSizeF(kPreviewArea)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(previewVisible)->Unit(benchmark::kMillisecond);

// The reference: convert the whole picture, let the painter scale it.
void previewFullSizeReference(benchmark::State& state) {
    const PixelBufferRef picture = grey1080p();
    QImage converted(1920, 1080, QImage::Format_RGB32);
    QImage window(kPreviewArea, QImage::Format_RGB32);
    for (auto _ : state) {
        const Plane& y = picture->plane(0);
        const Plane& uv = picture->plane(1);
        libyuv::NV12ToARGB(y.data, int(y.bytesPerRow), uv.data, int(uv.bytesPerRow), converted.bits(),
                           int(converted.bytesPerLine()), 1920, 1080);
        QPainter painter(&window);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(kPreviewArea)), converted);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(previewFullSizeReference)->Unit(benchmark::kMillisecond);

class NullView : public PreviewView {
public:
    void show(const PixelBufferRef&) override {}
    void clear() override {}
};

void previewHidden(benchmark::State& state) {
    PreviewFeed feed(std::make_shared<NullView>());
    feed.setShown(false);
    const PixelBufferRef picture = grey1080p();
    for (auto _ : state) feed.offer(picture);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(previewHidden);

// Runs Qt's events for `ms` milliseconds.
void runEvents(int ms) {
    QEventLoop events;
    QTimer::singleShot(ms, &events, &QEventLoop::quit);
    events.exec();
}

// Three seconds (after one to settle) of a panel with 16 meters fed new levels every 0.1 s, drawn by Qt as the window
// would be; the counter is the share of one core the process used.
void metersRunning(benchmark::State& state) {
    for (auto _ : state) {
        QWidget window;
        auto* panel = new Panel(1, &window);
        auto* layout = new QVBoxLayout(panel);
        auto* meters = new MeterBank;
        meters->setShown(16);
        meters->setCount(16);
        layout->addWidget(meters);
        auto* outer = new QVBoxLayout(&window);
        outer->addWidget(panel);
        window.resize(640, 200);
        window.show();
        std::mt19937 random(1);
        std::uniform_real_distribution<float> level(0, 1);
        QTimer feed;
        QObject::connect(&feed, &QTimer::timeout, [&] {
            std::vector<float> levels(16);
            for (float& l : levels) l = level(random);
            meters->setLevels(levels);
        });
        feed.start(100);
        runEvents(1000);  // the first paint, with its fonts, is not what runs all day
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runEvents(3000);
        state.counters["core_share"] = (processCpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000);
    }
}
BENCHMARK(metersRunning)->Iterations(1)->Unit(benchmark::kSecond);

// Five seconds (after one to settle) of the whole window at its ideal size over a model on Qt's loop, its meter timer
// and status tick running, with a two-channel input delivering 10 ms blocks of changing loudness
// on its own thread: the program idling with its meters moving. The counters are the share of one
// core the process used (the sound thread and the model's receiver server included) and the
// share the main thread, the window's, used.
void windowWithMetersRunning(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("quillon-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (auto _ : state) {
        QtMainLoop loop;
        SettingsStore settings((dir / "settings.json").string());
        settings.set("quillonSound", "Desk Mic");
        auto sound = std::make_shared<FakeSoundService>();
        sound->deviceList = {{1, "Desk Mic", 2, 0, 48000}};
        QuillonModel::Dependencies deps(loop, settings);
        deps.networkName = "Bench";
        deps.pictureCatalogue = [] { return std::vector<VideoSource>{}; };
        deps.serverReach = QuillonServer::Reach::loopback;
        auto frameView = std::make_shared<FrameView>();
        deps.framePreview = frameView;
        deps.sound = sound;
        auto model = QuillonModel::create(std::move(deps));
        QuillonView view(model, frameView);
        view.resize(view.sizeHint());
        view.show();

        // The sound arrives on a thread of its own, as a capture's does, through the handler the
        // model gave the capture (read here: the capture itself is the main thread's).
        if (!sound->last) return state.SkipWithError("the model started no sound capture");
        const auto handler = sound->last->handler;
        std::atomic<bool> playing{true};
        std::thread player([&handler, &playing] {
            std::vector<float> block(480 * 2);
            for (int blocks = 0; playing; ++blocks) {
                const float loudness = 0.05f + 0.9f * float((blocks / 7) % 10) / 10;
                std::fill(block.begin(), block.end(), loudness);
                handler(block.data(), 480, 2, 1'000'000);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        runEvents(1000);
        const double cpuBefore = processCpuSeconds();
        const double mainBefore = threadCpuSeconds(gettid());
        QElapsedTimer wall;
        wall.start();
        runEvents(5000);
        const double seconds = double(wall.elapsed()) / 1000;
        state.counters["core_share"] = (processCpuSeconds() - cpuBefore) / seconds;
        state.counters["main_thread_share"] = (threadCpuSeconds(gettid()) - mainBefore) / seconds;
        state.counters["meters"] = model->meterCount();
        playing = false;
        player.join();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(windowWithMetersRunning)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
