// H.264 at 1920x1080: how fast each libx264 preset encodes a demanding moving picture on two
// cores (the figures behind the preset we use), and the time from VideoEncoder::encode to
// onEncoded with the CPU per picture at 30 and 60 pictures a second.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "encode/libav_h264_codec.h"
#include "encode/video_encoder.h"
#include "tools/decode/h264_decoder.h"
#include "tools/quillon-probe/annex_b.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int64_t kBitrate = 20'000'000;
constexpr int kLoop = 32;  // pictures before the motion repeats exactly
constexpr int kTile = 256;

// Two layers of smoothed noise sliding past each other (one diagonally, one to the left), so no
// single motion vector predicts a block, under a still gradient. Wraps after kLoop pictures.
class MovingPictures {
public:
    MovingPictures() : pool_(PixelBufferPool::make(kWidth, kHeight, PixelFormat::nv12)) {
        std::mt19937 random(7);
        std::vector<uint8_t> noise(kTile * kTile);
        for (auto& sample : noise) sample = uint8_t(random());
        // Averages of four neighbours: vertical ones for the near layer, diagonal for the far.
        near_.resize(kTile * kTile);
        far_.resize(kTile * kTile);
        for (int y = 0; y < kTile; ++y) {
            for (int x = 0; x < kTile; ++x) {
                int vertical = 0;
                int diagonal = 0;
                for (int d = 0; d < 4; ++d) {
                    vertical += noise[((y + d) % kTile) * kTile + x];
                    diagonal += noise[((y + d) % kTile) * kTile + (x + d) % kTile];
                }
                near_[y * kTile + x] = uint8_t(vertical / 4);
                far_[y * kTile + x] = uint8_t(diagonal / 4);
            }
        }
        for (int t = 0; t < kLoop; ++t) pictures_.push_back(draw(t));
    }

    const PixelBufferRef& operator[](int64_t index) const { return pictures_[size_t(index % kLoop)]; }

private:
    PixelBufferRef draw(int t) {
        auto picture = pool_->draw();
        picture->attachments = {1, 1, 1, false};
        const int step = kTile / kLoop;
        const Plane& luma = picture->plane(0);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = luma.data + size_t(y) * luma.bytesPerRow;
            for (int x = 0; x < kWidth; ++x) {
                const int a = near_[((y + step * t) % kTile) * kTile + (x + step * t) % kTile];
                const int b = far_[(y % kTile) * kTile + (x + kTile * kLoop - step * t) % kTile];
                row[x] = uint8_t(16 + (a + b) * 3 / 8 + x * 30 / kWidth);
            }
        }
        const Plane& chroma = picture->plane(1);
        for (int y = 0; y < chroma.height; ++y) {
            uint8_t* row = chroma.data + size_t(y) * chroma.bytesPerRow;
            for (int x = 0; x < chroma.width; ++x) {
                row[2 * x] = uint8_t(near_[((2 * y + step * t) % kTile) * kTile + (2 * x + step * t) % kTile] / 2 + 64);
                row[2 * x + 1] = uint8_t(96 + x * 64 / chroma.width);
            }
        }
        return picture;
    }

    std::shared_ptr<PixelBufferPool> pool_;
    std::vector<uint8_t> near_;
    std::vector<uint8_t> far_;
    std::vector<PixelBufferRef> pictures_;
};

const MovingPictures& movingPictures() {
    static const MovingPictures pictures;
    return pictures;
}

// A desktop: flat panels with rows of small high-contrast glyph blocks (text), and one window
// whose contents scroll by a line every picture, as a document or a timeline does.
class ScreenPictures {
public:
    ScreenPictures() : pool_(PixelBufferPool::make(kWidth, kHeight, PixelFormat::nv12)) {
        for (int t = 0; t < kLoop; ++t) pictures_.push_back(draw(t));
    }

    const PixelBufferRef& operator[](int64_t index) const { return pictures_[size_t(index % kLoop)]; }

private:
    static uint8_t glyph(int x, int y) {
        // 8 x 16 cells, some filled by a hash of the cell: dark strokes on a light page.
        const int cx = x / 8, cy = y / 16, px = x % 8, py = y % 16;
        const unsigned h = unsigned(cx * 7919 + cy * 104729) * 2654435761u;
        if (py < 3 || py > 12 || px == 7 || (h >> 28) < 3) return 235;
        return ((h >> (px + (py % 4) * 4)) & 1) ? 30 : 235;
    }

    PixelBufferRef draw(int t) {
        auto picture = pool_->draw();
        picture->attachments = {1, 1, 1, false};
        const Plane& luma = picture->plane(0);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = luma.data + size_t(y) * luma.bytesPerRow;
            for (int x = 0; x < kWidth; ++x) {
                const bool window = x >= 320 && x < 1600 && y >= 160 && y < 920;
                if (y < 40) row[x] = 60;  // menu bar
                else if (window) row[x] = glyph(x - 320, y - 160 + 16 * t);
                else row[x] = uint8_t(90 + y * 40 / kHeight);  // desktop
            }
        }
        const Plane& chroma = picture->plane(1);
        for (int y = 0; y < chroma.height; ++y) {
            uint8_t* row = chroma.data + size_t(y) * chroma.bytesPerRow;
            for (int x = 0; x < chroma.width; ++x) {
                row[2 * x] = uint8_t(y < 20 ? 140 : 128);
                row[2 * x + 1] = 128;
            }
        }
        return picture;
    }

    std::shared_ptr<PixelBufferPool> pool_;
    std::vector<PixelBufferRef> pictures_;
};

const ScreenPictures& screenPictures() {
    static const ScreenPictures pictures;
    return pictures;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster"};

// Pictures back to back through one libx264 codec: the rate it sustains and the time per picture.
// Run under `taskset -c 0,1` with threads = 2 for the two-core figure.
void BM_X264Preset(benchmark::State& state) {
    H264Settings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.bitrate = kBitrate;
    settings.fps = 60;
    settings.color = {1, 1, 1, false};
    settings.backend = H264Backend::x264;
    settings.x264Preset = kPresets[state.range(0)];
    settings.x264Threads = int(state.range(1));
    int error = 0;
    auto codec = LibavH264Codec::open(settings, error);
    if (!codec) {
        state.SkipWithError("libx264 did not open");
        return;
    }
    const auto& pictures = movingPictures();
    std::vector<double> millis;
    int64_t index = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        codec->send(*pictures[index], index * 16'667, false);
        while (codec->receive() == 0) {
            bytes += size_t(codec->packet().size);
            codec->releasePacket();
        }
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++index;
    }
    state.SetLabel(settings.x264Preset + ", " + std::to_string(settings.x264Threads) + " threads");
    state.SetItemsProcessed(index);
    state.counters["p50_ms"] = percentile(millis, 0.5);
    state.counters["p99_ms"] = percentile(millis, 0.99);
    state.counters["Mbit_per_s_at_60"] = double(bytes) * 8 * 60 / double(index) / 1e6;
}
BENCHMARK(BM_X264Preset)
    ->ArgsProduct({{0, 1, 2, 3}, {2}})
    ->Args({0, 4})
    ->Iterations(600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Pictures paced at the frame rate through VideoEncoder as the pipeline uses it, from its
// creation on: latency from encode to onEncoded over the whole run, start included, and the
// process CPU per picture. Picture 0 is the noise, 1 the desktop.
void BM_EncodeToDelivery(benchmark::State& state) {
    const double fps = double(state.range(0));
    const bool screen = state.range(1) == 1;
    const auto picture = [screen](int64_t i) -> const PixelBufferRef& {
        return screen ? screenPictures()[i] : movingPictures()[i];
    };
    picture(0);  // drawn before the clock starts
    auto encoder = VideoEncoder::make(kWidth, kHeight, kBitrate, fps, picture(0)->attachments);
    const auto total = size_t(state.max_iterations);
    std::vector<Clock::time_point> submitted(total);
    std::vector<Clock::time_point> delivered(total);
    encoder->onEncoded = [&](const EncodedFrame& frame) { delivered[size_t(frame.sampleIndex)] = Clock::now(); };
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / fps));
    const double cpuBefore = processCpuSeconds();
    auto next = Clock::now();
    int index = 0;
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += interval;
        submitted[size_t(index)] = Clock::now();
        encoder->encode(picture(index), uint64_t(index) * uint64_t(1e9 / fps), index);
        ++index;
    }
    encoder->invalidate();
    const double cpu = processCpuSeconds() - cpuBefore;

    std::vector<double> latencies;
    for (size_t i = 0; i < total; ++i) {
        if (delivered[i] == Clock::time_point{}) continue;
        latencies.push_back(std::chrono::duration<double, std::milli>(delivered[i] - submitted[i]).count());
    }
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["cpu_ms_per_picture"] = cpu * 1000 / double(total);
    state.counters["dropped"] = double(total - latencies.size());
}
BENCHMARK(BM_EncodeToDelivery)
    ->ArgNames({"fps", "screen"})
    ->ArgsProduct({{30, 60}, {0, 1}})
    ->Iterations(600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Luma PSNR of each decoded picture against the desktop picture it was made from, averaged.
double meanPsnr(const std::vector<H264Decoder::Picture>& decoded, const std::vector<int64_t>& indices) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < decoded.size() && i < indices.size(); ++i) {
        const Plane& source = screenPictures()[indices[i]]->plane(0);
        double squares = 0;
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t* a = source.data + size_t(y) * source.bytesPerRow;
            const uint8_t* b = decoded[i].luma.data() + size_t(y) * kWidth;
            for (int x = 0; x < kWidth; ++x) squares += double((a[x] - b[x]) * (a[x] - b[x]));
        }
        const double mse = std::max(squares / (double(kWidth) * kHeight), 1e-3);
        sum += 10 * std::log10(255.0 * 255.0 / mse);
        ++count;
    }
    return count ? sum / double(count) : 0;
}

// The desktop clip at 20 Mbit/s, 600 pictures at 60 a second. /0: libx264 superfast opened
// directly, pictures back to back (the reference, whatever the machine sustains); /1: VideoEncoder
// as the pipeline uses it, paced, with its preset chosen while it runs. `keyframes` above the
// 3 of the 4-second rhythm are preset switches.
void BM_DesktopPsnr(benchmark::State& state) {
    const bool chosen = state.range(0) == 1;
    const int total = 600;
    H264Decoder decoder;
    std::vector<int64_t> indices;
    int keyframes = 0;
    for (auto _ : state) {
        if (!chosen) {
            H264Settings settings;
            settings.width = kWidth;
            settings.height = kHeight;
            settings.bitrate = kBitrate;
            settings.fps = 60;
            settings.color = screenPictures()[0]->attachments;
            settings.backend = H264Backend::x264;
            settings.x264Preset = "superfast";
            int error = 0;
            auto codec = LibavH264Codec::open(settings, error);
            if (!codec) return state.SkipWithError("libx264 did not open");
            for (int i = 0; i < total; ++i) {
                codec->send(*screenPictures()[i], int64_t(i) * 16'667, false);
                while (codec->receive() == 0) {
                    decoder.decode({codec->packet().data, size_t(codec->packet().size)});
                    keyframes += (codec->packet().flags & AV_PKT_FLAG_KEY) ? 1 : 0;
                    indices.push_back(codec->packet().pts / 16'667);
                    codec->releasePacket();
                }
            }
            continue;
        }
        auto encoder = VideoEncoder::make(kWidth, kHeight, kBitrate, 60, screenPictures()[0]->attachments);
        std::mutex lock;
        encoder->onEncoded = [&](const EncodedFrame& frame) {
            const auto annexB = annexBFromEncodedFrame(frame.data);
            std::lock_guard guard(lock);
            if (annexB) decoder.decode(*annexB);
            keyframes += frame.keyframe ? 1 : 0;
            indices.push_back(int64_t(frame.sampleIndex));
        };
        auto next = Clock::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(16'667);
            encoder->encode(screenPictures()[i], uint64_t(i) * 16'667'000, i);
        }
        encoder->invalidate();
    }
    decoder.finish();
    state.counters["psnr_db"] = meanPsnr(decoder.pictures, indices);
    state.counters["pictures"] = double(decoder.pictures.size());
    state.counters["keyframes"] = keyframes;
}
BENCHMARK(BM_DesktopPsnr)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
