// Picture quality for the same bits: the desktop clip at 20 Mbit/s through our encoder against
// libx264 superfast as the ffmpeg program runs it on the same raw pictures, both decoded by
// libavcodec and compared with the source by the same luma PSNR.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "encode/libav_h264_codec.h"
#include "encode/video_encoder.h"
#include "encoder_pictures.h"
#include "tools/decode/h264_decoder.h"
#include "tools/decode/plane_psnr.h"
#include "tools/quillon-probe/annex_b.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPictures = 600;
constexpr int64_t kIntervalMicros = 16'667;  // 60 pictures a second

// Luma PSNR of each decoded picture against the desktop picture it was made from, averaged. A
// picture decoded without loss counts as 78 dB (a mean squared error of 0.001), so one cannot
// make the mean infinite.
double meanPsnr(const std::vector<H264Decoder::Picture>& decoded,
                const std::vector<int64_t>& indices) {
    constexpr double kLossless = 78.13;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < decoded.size() && i < indices.size(); ++i) {
        sum += std::min(planePsnr(desktopPicture(indices[i])->plane(0), decoded[i].luma.data(), kBenchWidth),
                        kLossless);
        ++count;
    }
    return count ? sum / double(count) : 0;
}

// libx264 superfast opened directly with our options, pictures back to back, a keyframe every
// 4 s of picture time.
int encodeDirect(H264Decoder& decoder, std::vector<int64_t>& indices, size_t& bytes) {
    H264Settings settings;
    settings.width = kBenchWidth;
    settings.height = kBenchHeight;
    settings.bitrate = kBenchBitrate;
    settings.fps = 60;
    settings.color = desktopPicture(0)->attachments;
    settings.backend = H264Backend::x264;
    settings.x264Preset = "superfast";
    int error = 0;
    auto codec = LibavH264Codec::open(settings, error);
    if (!codec) return -1;
    int keyframes = 0;
    for (int i = 0; i <= kPictures; ++i) {
        // A keyframe every 4 s, as VideoEncoder forces them.
        if (i < kPictures)
            codec->send(*desktopPicture(i), int64_t(i) * kIntervalMicros, i % 240 == 0);
        else
            codec->sendEnd();
        while (codec->receive() == 0) {
            decoder.decode({codec->packet().data, size_t(codec->packet().size)});
            bytes += size_t(codec->packet().size);
            keyframes += (codec->packet().flags & AV_PKT_FLAG_KEY) ? 1 : 0;
            indices.push_back(codec->packet().pts / kIntervalMicros);
            codec->releasePacket();
        }
    }
    return keyframes;
}

// VideoEncoder as the pipeline uses it, its preset chosen while it runs: paced at 60 a second,
// but each picture waits for the one before it to come out, so that a slow machine loses no
// picture (it shows in the preset the encoder settles on, not in dropped pictures).
int encodeOurs(H264Decoder& decoder, std::vector<int64_t>& indices, size_t& bytes) {
    auto encoder = VideoEncoder::make(kBenchWidth, kBenchHeight, kBenchBitrate, 60,
                                      desktopPicture(0)->attachments);
    std::mutex lock;
    std::condition_variable delivered;
    int keyframes = 0;
    encoder->onEncoded = [&](const EncodedFrame& frame) {
        const auto annexB = annexBFromEncodedFrame(frame.data);
        {
            std::lock_guard guard(lock);
            if (annexB) decoder.decode(*annexB);
            bytes += annexB ? annexB->size() : 0;
            keyframes += frame.keyframe ? 1 : 0;
            indices.push_back(int64_t(frame.sampleIndex));
        }
        delivered.notify_one();
    };
    auto next = Clock::now();
    for (int i = 0; i < kPictures; ++i) {
        std::this_thread::sleep_until(next);
        next = std::max(next + std::chrono::microseconds(kIntervalMicros), Clock::now());
        encoder->encode(desktopPicture(i), uint64_t(i) * uint64_t(kIntervalMicros) * 1000, i);
        std::unique_lock guard(lock);
        // A bound for failure only: a picture takes milliseconds.
        delivered.wait_for(guard, std::chrono::seconds(5),
                           [&] { return indices.size() > size_t(i); });
    }
    encoder->invalidate();
    return keyframes;
}

// The command the reference runs: the same raw NV12 pictures on its standard input, libx264
// superfast at the same average rate and the same one-second ceiling of 2.5 times it, without
// reordering or look-ahead (zerolatency), a keyframe every 4 s and 4 sliced threads as ours
// (half of the 8 cores this was measured on).
std::string ffmpegCommand(const std::string& output) {
    return "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt nv12 -video_size 1920x1080"
           " -framerate 60 -i - -c:v libx264 -preset superfast -tune zerolatency -profile:v high"
           " -b:v 20M -maxrate 50M -bufsize 50M -g 240 -threads 4 -f h264 " +
           output;
}

// libx264 superfast through the ffmpeg program: the raw pictures piped in, its H.264 stream read
// back from a file. -1 when the program is missing or fails.
int encodeWithFfmpeg(H264Decoder& decoder, std::vector<int64_t>& indices, size_t& bytes) {
    const std::string output = "/tmp/quillon-bench-ffmpeg-" + std::to_string(getpid()) + ".h264";
    FILE* pipe = popen(ffmpegCommand(output).c_str(), "w");
    if (!pipe) return -1;
    bool written = true;
    for (int i = 0; i < kPictures && written; ++i) {
        const PixelBuffer& picture = *desktopPicture(i);
        for (int p = 0; p < picture.planeCount() && written; ++p) {
            const Plane& plane = picture.plane(p);
            for (int y = 0; y < plane.height && written; ++y)
                written = std::fwrite(plane.data + size_t(y) * plane.bytesPerRow, 1,
                                      size_t(plane.rowBytes), pipe) == size_t(plane.rowBytes);
        }
    }
    if (pclose(pipe) != 0 || !written) return -1;
    std::ifstream file(output, std::ios::binary);
    const std::vector<uint8_t> stream{std::istreambuf_iterator<char>(file), {}};
    std::remove(output.c_str());
    bytes = stream.size();
    decoder.decodeStream(stream);
    int keyframes = 0;
    for (size_t i = 0; i < decoder.pictures.size(); ++i) {
        keyframes += decoder.pictures[i].keyframe ? 1 : 0;
        indices.push_back(int64_t(i));  // every picture, in order
    }
    return keyframes;
}

// The desktop clip at 20 Mbit/s, 600 pictures at 60 a second. /0: libx264 superfast opened
// directly with our options, back to back; /1: VideoEncoder as the pipeline uses it;
// /2: the ffmpeg program's libx264 superfast (the reference). `keyframes` above the 3 of the
// 4-second rhythm in /1 are preset switches.
void BM_DesktopPsnr(benchmark::State& state) {
    H264Decoder decoder;
    std::vector<int64_t> indices;
    int keyframes = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                keyframes = encodeDirect(decoder, indices, bytes);
                break;
            case 1:
                keyframes = encodeOurs(decoder, indices, bytes);
                break;
            default:
                keyframes = encodeWithFfmpeg(decoder, indices, bytes);
                break;
        }
    }
    if (keyframes < 0) return state.SkipWithError("the encoder did not run (is ffmpeg installed?)");
    decoder.finish();
    state.counters["psnr_db"] = meanPsnr(decoder.pictures, indices);
    state.counters["pictures"] = double(decoder.pictures.size());
    state.counters["keyframes"] = keyframes;
    // Annex-B bytes of the whole clip per second of it.
    state.counters["mbit_per_s"] =
        double(bytes) * 8 / (double(kPictures) * double(kIntervalMicros) / 1e6) / 1e6;
}
BENCHMARK(BM_DesktopPsnr)
    ->ArgNames({"encoder"})
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillon
