#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quillon {

// libavcodec's H.264 decoder, the oracle for what we send.
class H264Decoder {
public:
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> luma;  // width x height, no padding
        AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
        AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
        AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
        AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
        bool keyframe = false;
    };

    H264Decoder();

    // Feeds one access unit in Annex-B form; false when the decoder refuses it.
    bool decode(std::span<const uint8_t> annexB);
    // Feeds a whole Annex-B stream (a file as a receiver writes it), cut into access units by
    // libavcodec's parser, then takes every picture.
    void decodeStream(std::span<const uint8_t> annexB);
    // Takes the pictures still inside the decoder.
    void finish();

    std::vector<Picture> pictures;
    int errors = 0;

private:
    void collect();

    struct ContextFree {
        void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    };
    struct FrameFree {
        void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    };
    struct PacketFree {
        void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    };
    std::unique_ptr<AVCodecContext, ContextFree> context_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
};

}  // namespace quillon
