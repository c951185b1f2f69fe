#pragma once

// Real JPEG pictures, 4:2:2 as webcams and HDMI dongles send them, from libavcodec's encoder.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <vector>

namespace quillon {

// `quality` is the encoder's quantiser scale (2 is near lossless, 4 a good webcam).
// `sample(x, y, plane)` gives the sample of plane 0 (luma), 1 (Cb) or 2 (Cr) at (x, y) of that
// plane. Empty when the encoder fails.
template <typename Sample>
std::vector<uint8_t> encodeJpeg422(int width, int height, int quality, Sample sample) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUVJ422P;
    context->time_base = {1, 30};
    context->flags |= AV_CODEC_FLAG_QSCALE;
    std::vector<uint8_t> jpeg;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (avcodec_open2(context, codec, nullptr) == 0) {
        frame->width = width;
        frame->height = height;
        frame->format = AV_PIX_FMT_YUVJ422P;
        frame->quality = FF_QP2LAMBDA * quality;
        av_frame_get_buffer(frame, 0);
        for (int plane = 0; plane < 3; ++plane) {
            const int planeWidth = plane == 0 ? width : (width + 1) / 2;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < planeWidth; ++x) {
                    frame->data[plane][y * frame->linesize[plane] + x] = sample(x, y, plane);
                }
            }
        }
        if (avcodec_send_frame(context, frame) == 0 && avcodec_receive_packet(context, packet) == 0) {
            jpeg.assign(packet->data, packet->data + packet->size);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return jpeg;
}

}  // namespace quillon
