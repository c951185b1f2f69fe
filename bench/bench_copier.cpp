// PixelBufferCopier per picture: the plain copy of a captured NV12 picture, and the BGRA to NV12
// conversion of X11 captures at the same size, scaled down, and fitted with black bars.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sources/pixel_buffer_copier.h"

namespace quillon {
namespace {

void copyNv12(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    auto picture = PixelBufferPool::make(width, height, PixelFormat::nv12)->draw();
    PixelBufferCopier copier;
    for (auto _ : state) benchmark::DoNotOptimize(copier.copy(*picture));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(width) * height * 3 / 2);
}
BENCHMARK(copyNv12)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

// Arguments: image width and height, picture width and height, 1 to keep the aspect ratio.
void convertBgra(benchmark::State& state) {
    const int imageWidth = int(state.range(0));
    const int imageHeight = int(state.range(1));
    std::vector<uint8_t> pixels(size_t(imageWidth) * imageHeight * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 4093);
    const BgraImage image{pixels.data(), size_t(imageWidth) * 4, imageWidth, imageHeight};
    const auto fit =
        state.range(4) ? PixelBufferCopier::Fit::keepAspect : PixelBufferCopier::Fit::stretch;
    PixelBufferCopier copier;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            copier.convert(image, int(state.range(2)), int(state.range(3)), fit));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(pixels.size()));
}
BENCHMARK(convertBgra)
    ->ArgNames({"w", "h", "toW", "toH", "keepAspect"})
    ->Args({1920, 1080, 1920, 1080, 0})
    ->Args({3840, 2160, 1920, 1080, 0})
    ->Args({2560, 1600, 1920, 1080, 1})
    ->Args({1000, 1000, 1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
