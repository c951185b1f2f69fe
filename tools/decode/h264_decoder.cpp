/*
 * Wraps libavcodec's H.264 decoder for tests. decode sends one packet and collects any finished
 * frames, decodeStream first splits a whole Annex B stream into access units with the parser, and
 * finish drains the frames the decoder still holds. Each decoded frame is kept as a Picture with
 * its luma plane copied row by row and its colour tags. A rejected packet, a failed receive or a
 * frame flagged as damaged each add one to errors instead of throwing; only the constructor
 * throws, when no decoder exists or it will not open.
 */
#include "h264_decoder.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace quillon {

H264Decoder::H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) throw std::runtime_error("no H.264 decoder");
    context_.reset(avcodec_alloc_context3(codec));
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Damage must show as an error, not be hidden by concealment.
    context_->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_CRCCHECK;
    // One thread keeps decoding synchronous, so a frame is ready to collect right after its packet
    // is sent.
    context_->thread_count = 1;
    if (avcodec_open2(context_.get(), codec, nullptr) < 0) throw std::runtime_error("decoder did not open");
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
}

bool H264Decoder::decode(std::span<const uint8_t> annexB) {
    // The decoder reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end.
    if (av_new_packet(packet_.get(), int(annexB.size())) < 0) return false;
    std::memcpy(packet_->data, annexB.data(), annexB.size());
    const int result = avcodec_send_packet(context_.get(), packet_.get());
    // Resets the packet so the next av_new_packet starts from an empty packet.
    av_packet_unref(packet_.get());
    if (result < 0) {
        ++errors;
        return false;
    }
    collect();
    return true;
}

void H264Decoder::decodeStream(std::span<const uint8_t> annexB) {
    struct ParserClose {
        void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
    };
    std::unique_ptr<AVCodecParserContext, ParserClose> parser(av_parser_init(AV_CODEC_ID_H264));
    if (!parser) throw std::runtime_error("no H.264 parser");
    // Copies the stream into a buffer with zeroed padding past the end, which the parser may read;
    // left counts only the real bytes.
    std::vector<uint8_t> padded(annexB.begin(), annexB.end());
    padded.resize(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    const uint8_t* data = padded.data();
    int left = int(annexB.size());
    // A last call with no input flushes the parser's final access unit.
    for (bool flushed = false; !flushed;) {
        // When no input is left, this pass runs with zero bytes so the parser flushes, and the
        // loop ends after it.
        flushed = left == 0;
        uint8_t* unit = nullptr;
        int unitSize = 0;
        const int used = av_parser_parse2(parser.get(), context_.get(), &unit, &unitSize, data, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        data += used;
        left -= used;
        // Each complete access unit goes to decode, which counts its errors.
        if (unitSize > 0) decode({unit, size_t(unitSize)});
    }
    // Drains whatever the decoder still holds after the last unit.
    finish();
}

void H264Decoder::finish() {
    // A null packet puts the decoder into draining mode, after which receive_frame ends with
    // AVERROR_EOF.
    avcodec_send_packet(context_.get(), nullptr);
    collect();
}

void H264Decoder::collect() {
    for (;;) {
        const int result = avcodec_receive_frame(context_.get(), frame_.get());
        // EAGAIN means the decoder wants more input and EOF means draining is done; neither counts
        // as an error.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        if (result < 0) {
            ++errors;
            return;
        }
        if (frame_->decode_error_flags) ++errors;
        Picture picture;
        picture.width = frame_->width;
        picture.height = frame_->height;
        // Luma rows are packed tightly at the frame width, dropping the row padding that linesize
        // includes.
        picture.luma.resize(size_t(frame_->width) * frame_->height);
        for (int y = 0; y < frame_->height; ++y) {
            std::memcpy(picture.luma.data() + size_t(y) * frame_->width,
                        frame_->data[0] + size_t(y) * frame_->linesize[0], size_t(frame_->width));
        }
        picture.primaries = frame_->color_primaries;
        picture.transfer = frame_->color_trc;
        picture.matrix = frame_->colorspace;
        picture.range = frame_->color_range;
        picture.keyframe = frame_->key_frame;
        pictures.push_back(std::move(picture));
        // Unref releases the frame's buffers before receive_frame fills it again.
        av_frame_unref(frame_.get());
    }
}

}  // namespace quillon
