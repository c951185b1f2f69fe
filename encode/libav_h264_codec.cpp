#include "libav_h264_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <thread>
#include <vector>

namespace quillon {

void CodecContextFree::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void FrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void PacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void BufferUnref::operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
void BufferPoolFree::operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }

namespace {
constexpr AVRational kMicroseconds = {1, 1'000'000};
constexpr double kDefaultFps = 30;
// The encoder forces keyframes by capture time; the codec's own distance in pictures stays out of
// the way (and within what every backend's field holds).
constexpr int kCodecKeyframeDistance = 30'000;
constexpr int kCopyRowAlignment = 64;
constexpr int kHardwareSurfaces = 16;

// Hardware encoders that failed where libx264 opened: missing on this machine, so later
// encoders do not spend time (and log lines) on them again.
std::atomic<unsigned> unavailableHardware{0};
unsigned bitOf(H264Backend backend) { return 1u << unsigned(backend); }

// The borrowed frame's buffer: it only tells libavcodec that the frame is counted, so that it
// references the picture instead of copying it. Freeing it frees nothing.
uint8_t borrowMarker;
void keepBorrowed(void*, uint8_t*) {}

const char* encoderName(H264Backend backend) {
    switch (backend) {
        case H264Backend::vaapi: return "h264_vaapi";
        case H264Backend::nvenc: return "h264_nvenc";
        case H264Backend::qsv: return "h264_qsv";
        case H264Backend::x264: return "libx264";
    }
    return "";
}

// Our colour fields are H.273 code points, as are libavutil's; 0 means not given.
AVColorPrimaries primariesOf(uint8_t code) {
    const auto value = AVColorPrimaries(code);
    return code != 0 && av_color_primaries_name(value) ? value : AVCOL_PRI_UNSPECIFIED;
}
AVColorTransferCharacteristic transferOf(uint8_t code) {
    const auto value = AVColorTransferCharacteristic(code);
    return code != 0 && av_color_transfer_name(value) ? value : AVCOL_TRC_UNSPECIFIED;
}
AVColorSpace matrixOf(uint8_t code) {
    const auto value = AVColorSpace(code);
    return code != 0 && av_color_space_name(value) ? value : AVCOL_SPC_UNSPECIFIED;
}

// A hard ceiling of 2.5 times the average over any one second, counted in whole bytes. The
// buffer may empty into a second on top of what the rate refills during it, so each gets half.
int64_t ceilingOf(int64_t bitrate) { return bitrate / 8 * 5 / 2 * 8; }
int64_t maxRateOf(int64_t bitrate) { return ceilingOf(bitrate) / 2; }

// Changes of the pictures' rate smaller than this part leave the budget as it is.
constexpr double kPaceStep = 0.02;

double declaredFpsOf(const H264Settings& settings) {
    return std::isfinite(settings.fps) && settings.fps > 0 ? settings.fps : kDefaultFps;
}

void setOption(AVCodecContext* context, const char* name, const char* value) {
    av_opt_set(context->priv_data, name, value, 0);  // an option the encoder lacks keeps its default
}
void setOption(AVCodecContext* context, const char* name, int64_t value) {
    av_opt_set_int(context->priv_data, name, value, 0);
}

// What every backend shares: rate, keyframe distance, no reordering, High profile, colour.
void configureCommon(AVCodecContext* context, const H264Settings& settings) {
    const double fps = declaredFpsOf(settings);
    context->width = settings.width;
    context->height = settings.height;
    context->time_base = kMicroseconds;
    context->framerate = av_d2q(fps, 100'000);
    context->pix_fmt = AV_PIX_FMT_NV12;
    context->bit_rate = settings.bitrate;
    context->rc_max_rate = maxRateOf(settings.bitrate);
    const int64_t buffer = std::clamp<int64_t>(maxRateOf(settings.bitrate), 0, INT_MAX);
    context->rc_buffer_size = int(buffer);
    context->rc_initial_buffer_occupancy =
        std::max(1, int(double(buffer) * std::clamp(settings.initialFullness, 0.0, 1.0)));
    context->gop_size = kCodecKeyframeDistance;
    context->max_b_frames = 0;
    context->profile = FF_PROFILE_H264_HIGH;
    context->color_primaries = primariesOf(settings.color.primaries);
    context->color_trc = transferOf(settings.color.transfer);
    context->colorspace = matrixOf(settings.color.matrix);
    // NV12 ('420v') is video range by definition.
    context->color_range = AVCOL_RANGE_MPEG;
}

void configureX264(AVCodecContext* context, const H264Settings& settings) {
    // Slices of one picture on several threads: more threads cut the time per picture instead of
    // adding pictures in flight.
    const int halfTheCores = int(std::thread::hardware_concurrency() / 2);
    context->thread_count = settings.x264Threads > 0 ? settings.x264Threads : std::clamp(halfTheCores, 2, 4);
    context->thread_type = FF_THREAD_SLICE;
    setOption(context, "preset", settings.x264Preset.c_str());
    setOption(context, "tune", "zerolatency");
    setOption(context, "profile", "high");
    setOption(context, "rc-lookahead", int64_t(0));
    setOption(context, "x264-params", "sync-lookahead=0");
    setOption(context, "forced-idr", int64_t(1));
}

void configureNvenc(AVCodecContext* context) {
    setOption(context, "preset", "p2");
    setOption(context, "tune", "ll");
    setOption(context, "rc", "vbr");
    setOption(context, "zerolatency", int64_t(1));
    setOption(context, "delay", int64_t(0));
    setOption(context, "profile", "high");
    setOption(context, "forced-idr", int64_t(1));
}

void configureQsv(AVCodecContext* context) {
    setOption(context, "preset", "veryfast");
    setOption(context, "async_depth", int64_t(1));
    setOption(context, "look_ahead", int64_t(0));
    setOption(context, "profile", "high");
    setOption(context, "forced_idr", int64_t(1));
}
}  // namespace

int64_t LibavH264Codec::bufferBits(int64_t bitrate) { return maxRateOf(bitrate); }

std::unique_ptr<LibavH264Codec> LibavH264Codec::open(const H264Settings& settings, int& error) {
    std::unique_ptr<LibavH264Codec> codec(new LibavH264Codec());
    codec->settings_ = settings;
    codec->settings_.fps = declaredFpsOf(settings);
    codec->packet_.reset(av_packet_alloc());
    codec->borrowed_.reset(av_frame_alloc());
    codec->staged_.reset(av_frame_alloc());
    if (!codec->packet_ || !codec->borrowed_ || !codec->staged_) {
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    codec->borrowed_->buf[0] = av_buffer_create(&borrowMarker, 1, keepBorrowed, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!codec->borrowed_->buf[0]) {
        error = AVERROR(ENOMEM);
        return nullptr;
    }

    std::vector<H264Backend> candidates;
    if (settings.backend) {
        candidates = {*settings.backend};
    } else {
        for (const auto backend : {H264Backend::vaapi, H264Backend::nvenc, H264Backend::qsv}) {
            if (!(unavailableHardware.load() & bitOf(backend))) candidates.push_back(backend);
        }
        candidates.push_back(H264Backend::x264);
    }
    unsigned failed = 0;
    for (const auto backend : candidates) {
        error = codec->tryOpen(backend);
        if (error == 0) {
            if (backend == H264Backend::x264) unavailableHardware.fetch_or(failed);
            codec->backend_ = backend;
            codec->settings_.backend = backend;
            return codec;
        }
        failed |= bitOf(backend);
    }
    return nullptr;
}

LibavH264Codec::~LibavH264Codec() = default;

int LibavH264Codec::tryOpen(H264Backend backend) {
    context_.reset();
    hardwareFrames_.reset();
    device_.reset();
    copies_.reset();

    const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName(backend));
    if (!encoder) return AVERROR_ENCODER_NOT_FOUND;
    context_.reset(avcodec_alloc_context3(encoder));
    if (!context_) return AVERROR(ENOMEM);
    AVCodecContext* context = context_.get();
    configureCommon(context, settings_);

    switch (backend) {
        case H264Backend::vaapi:
            if (const int result = configureHardwareFrames(); result < 0) return result;
            setOption(context, "async_depth", int64_t(1));
            break;
        case H264Backend::nvenc: configureNvenc(context); break;
        case H264Backend::qsv: configureQsv(context); break;
        case H264Backend::x264:
            // libx264 refuses odd sizes for 4:2:0 itself, but leaks a little on that path; an
            // owner that retries every picture would leak steadily.
            if (settings_.width % 2 != 0 || settings_.height % 2 != 0) return AVERROR_EXTERNAL;
            configureX264(context, settings_);
            break;
    }
    if (const int result = avcodec_open2(context, encoder, nullptr); result < 0) return result;

    // Hardware encoders may hold a picture after it is sent, so they get a counted copy of it.
    if (backend == H264Backend::nvenc || backend == H264Backend::qsv) {
        const int stride = FFALIGN(settings_.width, kCopyRowAlignment);
        const size_t bytes = size_t(stride) * (settings_.height + (settings_.height + 1) / 2);
        copies_.reset(av_buffer_pool_init(bytes, av_buffer_alloc));
        if (!copies_) return AVERROR(ENOMEM);
    }
    return 0;
}

int LibavH264Codec::configureHardwareFrames() {
    AVBufferRef* device = nullptr;
    if (const int result = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
        result < 0) {
        return result;
    }
    device_.reset(device);
    hardwareFrames_.reset(av_hwframe_ctx_alloc(device));
    if (!hardwareFrames_) return AVERROR(ENOMEM);
    auto* frames = reinterpret_cast<AVHWFramesContext*>(hardwareFrames_->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = settings_.width;
    frames->height = settings_.height;
    frames->initial_pool_size = kHardwareSurfaces;
    if (const int result = av_hwframe_ctx_init(hardwareFrames_.get()); result < 0) return result;
    context_->pix_fmt = AV_PIX_FMT_VAAPI;
    context_->hw_frames_ctx = av_buffer_ref(hardwareFrames_.get());
    return context_->hw_frames_ctx ? 0 : AVERROR(ENOMEM);
}

AVFrame* LibavH264Codec::stage(const PixelBuffer& picture) {
    AVFrame* borrowed = borrowed_.get();
    borrowed->format = AV_PIX_FMT_NV12;
    borrowed->width = picture.width();
    borrowed->height = picture.height();
    for (int i = 0; i < 2; ++i) {
        borrowed->data[i] = picture.plane(i).data;
        borrowed->linesize[i] = int(picture.plane(i).bytesPerRow);
    }
    if (backend_ == H264Backend::x264) return borrowed;  // libx264 copies the picture on send

    AVFrame* staged = staged_.get();
    av_frame_unref(staged);
    if (backend_ == H264Backend::vaapi) {
        if (av_hwframe_get_buffer(hardwareFrames_.get(), staged, 0) < 0) return nullptr;
        if (av_hwframe_transfer_data(staged, borrowed, 0) < 0) return nullptr;
        return staged;
    }
    staged->buf[0] = av_buffer_pool_get(copies_.get());
    if (!staged->buf[0]) return nullptr;
    const int stride = FFALIGN(picture.width(), kCopyRowAlignment);
    staged->format = AV_PIX_FMT_NV12;
    staged->width = picture.width();
    staged->height = picture.height();
    staged->data[0] = staged->buf[0]->data;
    staged->data[1] = staged->data[0] + size_t(stride) * picture.height();
    staged->linesize[0] = stride;
    staged->linesize[1] = stride;
    av_image_copy(staged->data, staged->linesize, const_cast<const uint8_t**>(borrowed->data),
                  borrowed->linesize, AV_PIX_FMT_NV12, picture.width(), picture.height());
    return staged;
}

int LibavH264Codec::send(const PixelBuffer& picture, int64_t pts, bool keyframe) {
    if (picture.format() != PixelFormat::nv12 || picture.width() != settings_.width ||
        picture.height() != settings_.height) {
        return AVERROR(EINVAL);
    }
    AVFrame* frame = stage(picture);
    if (!frame) return AVERROR(ENOMEM);
    frame->pts = pts;
    frame->pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int result = avcodec_send_frame(context_.get(), frame);
    // The encoder took its own reference to a staged frame.
    if (frame == staged_.get()) av_frame_unref(frame);
    return result;
}

void LibavH264Codec::pace(double fps) {
    if (!std::isfinite(fps) || fps <= 0 || backend_ != H264Backend::x264) return;
    // libx264 refills its ceiling's buffer by 1/declared of a second per picture; scaled by
    // declared/real, a picture refills its real share of the second.
    const auto maxRate = int64_t(double(maxRateOf(settings_.bitrate)) * declaredFpsOf(settings_) / fps);
    if (std::abs(double(maxRate - context_->rc_max_rate)) < kPaceStep * double(context_->rc_max_rate)) return;
    context_->rc_max_rate = maxRate;
}

int LibavH264Codec::sendEnd() { return avcodec_send_frame(context_.get(), nullptr); }

int LibavH264Codec::receive() { return avcodec_receive_packet(context_.get(), packet_.get()); }

void LibavH264Codec::releasePacket() { av_packet_unref(packet_.get()); }

std::span<const uint8_t> LibavH264Codec::globalHeader() const {
    if (!context_->extradata || context_->extradata_size <= 0) return {};
    return {context_->extradata, size_t(context_->extradata_size)};
}

}  // namespace quillon
