// What one 1080p capture picture costs on its way to an NV12 pixel buffer: a V4L2 buffer in
// YUYV and in MJPEG, and a DeckLink frame in '2vuy' up to the frame function that hands it to
// the pipeline. A plain copy of the same bytes is the reference measured in the same run.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "sources/decklink/zv_decklink_input.h"
#include "sources/v4l2/capture_picture.h"
#include "tests/support/jpeg_picture.h"

namespace quillon {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A picture like a camera's: smooth shading with a grid of sharp edges, so that its JPEG is
// about as large as a 1080p webcam's (a few hundred kilobytes).
uint8_t sample(int x, int y) {
    const int shade = 40 + (x / 16 + y / 9) % 160;
    return uint8_t(((x / 24 + y / 24) % 2) ? shade : 255 - shade);
}

std::vector<uint8_t> packed422(bool lumaFirst) {
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 2);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* pixel = &bytes[(size_t(y) * kWidth + x) * 2];
            pixel[lumaFirst ? 0 : 1] = sample(x, y);
            pixel[lumaFirst ? 1 : 0] = uint8_t(128 + (x % 32) - 16);
        }
    }
    return bytes;
}

// A 4:2:2 JPEG at the quality of a good webcam.
std::vector<uint8_t> jpeg1080p() {
    return encodeJpeg422(kWidth, kHeight, 4, [](int x, int y, int plane) {
        return plane == 0 ? sample(x, y) : uint8_t(plane == 1 ? 128 + x % 32 : 128 - x % 32);
    });
}

void reportPerPicture(benchmark::State& state, uint64_t allocationsBefore) {
    const double pictures = double(state.iterations());
    state.counters["allocsPerPicture"] =
        double(benchThreadAllocations() - allocationsBefore) / pictures;
}

void BM_CopyReference(benchmark::State& state) {
    const auto bytes = packed422(true);
    std::vector<uint8_t> target(bytes.size());
    const uint64_t before = benchThreadAllocations();
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    reportPerPicture(state, before);
}
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond);

void convert(benchmark::State& state, uint32_t fourcc, const std::vector<uint8_t>& bytes) {
    CapturePicture picture;
    const CaptureFormat format{fourcc, kWidth, kHeight, fourcc == V4L2_PIX_FMT_MJPEG ? 0u : kWidth * 2u,
                               uint32_t(bytes.size())};
    picture.convert(format, bytes);  // the pool and decoder are made once
    const uint64_t before = benchThreadAllocations();
    for (auto _ : state) {
        PixelBufferRef converted = picture.convert(format, bytes);
        if (!converted) state.SkipWithError("not converted");
        benchmark::DoNotOptimize(converted.get());
    }
    reportPerPicture(state, before);
    state.counters["inputKB"] = double(bytes.size()) / 1024.0;
}

void BM_YuyvToNv12(benchmark::State& state) { convert(state, V4L2_PIX_FMT_YUYV, packed422(true)); }
BENCHMARK(BM_YuyvToNv12)->Unit(benchmark::kMillisecond);

void BM_MjpegToNv12(benchmark::State& state) { convert(state, V4L2_PIX_FMT_MJPEG, jpeg1080p()); }
BENCHMARK(BM_MjpegToNv12)->Unit(benchmark::kMillisecond);


// A card's frame in '2vuy' with rows padded as a card pads them; no pixel buffer of its own.
class CardFrame final : public decklink::VideoInputFrame, public decklink::VideoBuffer {
  public:
    CardFrame() : bytes_(packed422(false)) {}
    decklink::Result queryInterface(decklink::InterfaceID id, void** object) override {
        *object = id == decklink::InterfaceID::videoBuffer ? static_cast<VideoBuffer*>(this) : nullptr;
        return *object ? decklink::kOk : decklink::kNoInterface;
    }
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    uint32_t flags() override { return 0; }
    int32_t width() override { return kWidth; }
    int32_t height() override { return kHeight; }
    int32_t rowBytes() override { return kWidth * 2; }
    uint32_t pixelFormat() override { return decklink::kPixelFormat8BitYUV; }
    decklink::Result pixelBuffer(PixelBufferRef*) override { return decklink::kNoInterface; }
    decklink::Result startAccess() override { return decklink::kOk; }
    decklink::Result bytes(const void** bytes) override {
        *bytes = bytes_.data();
        return decklink::kOk;
    }
    decklink::Result endAccess() override { return decklink::kOk; }

  private:
    std::vector<uint8_t> bytes_;
};

void BM_DeckLink2vuyToFrameFunction(benchmark::State& state) {
    CardFrame frame;
    ZVDeckLinkInput record;
    int64_t delivered = 0;
    record.context = &delivered;
    record.onFrame = [](void* context, const ZVPixelBuffer*, uint64_t) {
        ++*static_cast<int64_t*>(context);
    };
    auto* callback = new InputCallback(&record);
    callback->videoInputFrameArrived(&frame, nullptr);  // the pool is made once
    const uint64_t before = benchThreadAllocations();
    for (auto _ : state) callback->videoInputFrameArrived(&frame, nullptr);
    reportPerPicture(state, before);
    if (delivered != int64_t(state.iterations()) + 1) state.SkipWithError("frames lost");
    callback->release();
}
BENCHMARK(BM_DeckLink2vuyToFrameFunction)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
