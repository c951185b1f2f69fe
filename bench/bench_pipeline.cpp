// What a picture costs the source's queue while nobody watches: the pipeline drops it after one
// lock and a size read.
#include "model/quillon_pipeline.h"

#include <benchmark/benchmark.h>

namespace quillon {
namespace {

void droppedWhileInactive(benchmark::State& state) {
    auto server = std::make_shared<QuillonServer>(nullptr, "bench", QuillonServer::Reach::loopback);
    auto pipeline = QuillonPipeline::make(server);
    auto picture = PixelBufferPool::make(1920, 1080, PixelFormat::nv12)->draw();
    uint64_t host = 0;
    for (auto _ : state) pipeline->frame(picture, ++host, 60);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(droppedWhileInactive);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
