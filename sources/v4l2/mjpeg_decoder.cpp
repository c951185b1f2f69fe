/*
 * Decodes MJPEG capture pictures with a single libavcodec MJPEG decoder and copies each result
 * into a caller's NV12 PixelBuffer with libyuv. The constructor sets up the context, frame and
 * packet once. decode() rejects truncated input, pads a copy for libavcodec, sends one packet,
 * receives one frame and converts it according to the frame's pixel format. Any setup step that
 * failed leaves its member null, and every later decode then returns false.
 */
#include "mjpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include <cstring>

namespace quillon {

namespace {

// A JPEG picture ends with the EOI marker; cameras may pad the buffer with zeros behind it. A
// picture without it was cut short, and libavcodec would conceal the missing rows.
bool endsWithEndOfImage(std::span<const uint8_t> jpeg) {
    // Trailing zero padding is stripped first. For example, FF D8 ... FF D9 00 00 ends at the D9
    // and passes, while input that does not start with FF D8, or whose last nonzero bytes are not
    // FF D9, fails. Fewer than four bytes also fails.
    size_t end = jpeg.size();
    while (end > 0 && jpeg[end - 1] == 0) --end;
    return end >= 4 && jpeg[0] == 0xFF && jpeg[1] == 0xD8 && jpeg[end - 2] == 0xFF &&
           jpeg[end - 1] == 0xD9;
}

}  // namespace

void MjpegDecoder::ContextFree::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}
void MjpegDecoder::FrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void MjpegDecoder::PacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }

MjpegDecoder::MjpegDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) return;
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_) return;
    // With a single thread the decoder does not hold frames back across packets, which the
    // one-send, one-receive sequence in decode() needs.
    context_->thread_count = 1;
    // Makes damaged data a decode error instead of concealed output, so a broken picture is
    // dropped by the caller.
    context_->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(context_.get(), codec, nullptr) < 0) {
        context_.reset();
        return;
    }
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
}

MjpegDecoder::~MjpegDecoder() = default;

bool MjpegDecoder::decode(std::span<const uint8_t> jpeg, PixelBuffer& target) {
    if (!context_ || !frame_ || !packet_ || target.format() != PixelFormat::nv12) return false;
    if (!endsWithEndOfImage(jpeg)) return false;
    // libavcodec may read past the end of its input, so the copy carries
    // AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes after the picture.
    if (input_.size() < jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE) {
        input_.resize(jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    }
    std::memcpy(input_.data(), jpeg.data(), jpeg.size());
    std::memset(input_.data() + jpeg.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = input_.data();
    packet_->size = int(jpeg.size());

    // Releases the previous picture's references before the frame is filled again.
    av_frame_unref(frame_.get());
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    // Cleared so the packet does not keep pointing into input_ between calls.
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0 || avcodec_receive_frame(context_.get(), frame_.get()) < 0) return false;
    const AVFrame& frame = *frame_;
    // A picture whose size differs from the target is refused, because the copies below write
    // frame.width x frame.height into the target's planes.
    if (frame.width != target.width() || frame.height != target.height()) return false;

    const Plane& y = target.plane(0);
    const Plane& uv = target.plane(1);
    const auto format = AVPixelFormat(frame.format);
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUV422P: {
            libyuv::CopyPlane(frame.data[0], frame.linesize[0], y.data, int(y.bytesPerRow),
                              frame.width, frame.height);
            // 4:2:2 has a chroma row for every row; NV12 takes every second one.
            const int rowStep =
                (format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUV422P) ? 2 : 1;
            // For 4:2:2, doubling the chroma strides makes MergeUVPlane read rows 0, 2, 4 and so
            // on; for 4:2:0 the strides are used as they are. The output size comes from the
            // target's UV plane.
            libyuv::MergeUVPlane(frame.data[1], frame.linesize[1] * rowStep, frame.data[2],
                                 frame.linesize[2] * rowStep, uv.data, int(uv.bytesPerRow),
                                 uv.width, uv.height);
            break;
        }
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUV444P:
            // libyuv subsamples the full-resolution 4:4:4 chroma both across and down to fill
            // NV12's half-size UV plane.
            libyuv::I444ToNV12(frame.data[0], frame.linesize[0], frame.data[1],
                               frame.linesize[1], frame.data[2], frame.linesize[2], y.data,
                               int(y.bytesPerRow), uv.data, int(uv.bytesPerRow), frame.width,
                               frame.height);
            break;
        case AV_PIX_FMT_GRAY8:
            libyuv::CopyPlane(frame.data[0], frame.linesize[0], y.data, int(y.bytesPerRow),
                              frame.width, frame.height);
            // A grey picture has no chroma, so the UV plane is filled with 128, the neutral value,
            // and the picture stays grey.
            libyuv::SetPlane(uv.data, int(uv.bytesPerRow), uv.rowBytes, uv.height, 128);
            break;
        // Any other pixel format fails the picture.
        default:
            return false;
    }
    // JPEG samples use the full range.
    target.attachments = {0, 0, 6, format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUV422P &&
                                       format != AV_PIX_FMT_YUV444P};
    return true;
}

}  // namespace quillon
