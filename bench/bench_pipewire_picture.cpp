// One 1920 x 1080 picture to a pooled NV12 pixel buffer, per path, in the same run: from a
// PipeWire shared-memory buffer (a memfd mapping, as the stream maps the desktop's BGRx
// buffers) and from the X server of $DISPLAY (MIT-SHM read of the root window, as the X11
// capture does). The PipeWire dequeue and queue themselves are not in it (a few microseconds).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "base/app_error.h"
#include "sources/pixel_buffer_copier.h"
#include "sources/screen_share_list.h"
#include "sources/x11/x11_connection.h"
#include "sources/x11/x11_shm_image.h"

namespace quillon {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void pipeWireBufferToNv12(benchmark::State& state) {
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    const int fd = memfd_create("pipewire-buffer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0) return state.SkipWithError("no memfd");
    auto* data = static_cast<uint8_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    if (data == MAP_FAILED) return state.SkipWithError("no mapping");
    for (size_t i = 0; i < bytes; ++i) data[i] = uint8_t(i * 7 + i / 4093);
    const CapturedImage image{CapturedImage::Layout::bgra, {data}, {size_t(kWidth) * 4}, kWidth, kHeight};
    const auto size = ScreenShareList::fit(kWidth, kHeight);
    PixelBufferCopier copier;
    for (auto _ : state) {
        data[0] ^= 1;  // the compositor wrote a new picture
        benchmark::DoNotOptimize(copier.convert(image, size.width, size.height,
                                                PixelBufferCopier::Fit::keepAspect));
    }
    state.SetItemsProcessed(state.iterations());
    munmap(data, bytes);
}
BENCHMARK(pipeWireBufferToNv12)->Unit(benchmark::kMicrosecond);

void x11ShmToNv12(benchmark::State& state) {
    try {
        X11Connection x("");
        X11ShmImage shm(x);
        if (x.screen()->width_in_pixels < kWidth || x.screen()->height_in_pixels < kHeight ||
            !shm.reserve(size_t(kWidth) * kHeight * 4)) {
            return state.SkipWithError("needs a 1920 x 1080 screen with MIT-SHM on $DISPLAY");
        }
        const BgraImage image{shm.data(), size_t(kWidth) * 4, kWidth, kHeight};
        const auto size = ScreenShareList::fit(kWidth, kHeight);
        PixelBufferCopier copier;
        for (auto _ : state) {
            XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                x.get(),
                xcb_shm_get_image(x.get(), x.root(), 0, 0, kWidth, kHeight, ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, shm.segment(), 0),
                nullptr));
            if (!reply) return state.SkipWithError("the X server gave no picture");
            benchmark::DoNotOptimize(copier.convert(image, size.width, size.height,
                                                    PixelBufferCopier::Fit::keepAspect));
        }
        state.SetItemsProcessed(state.iterations());
    } catch (const AppError& error) {
        state.SkipWithError(error.description.c_str());
    }
}
BENCHMARK(x11ShmToNv12)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
