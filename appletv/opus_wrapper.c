#include "opus_wrapper.h"

#include <opus/opus_multistream.h>
#include <stddef.h>

// HbqEncoder is never defined: the handle is libopus's multistream encoder under our own name,
// so no libopus type leaks into the program's headers.
static OpusMSEncoder* ms(HbqEncoder* encoder) { return (OpusMSEncoder*)encoder; }

HbqEncoder* hbq_encoder_create(int32_t rate, int channels, int32_t bitratePerChannel,
                               int* lookahead, int* error) {
    unsigned char mapping[255];
    int err = OPUS_BAD_ARG;
    OpusMSEncoder* encoder = NULL;
    *lookahead = 0;
    if (channels >= 1 && channels <= 255) {
        for (int i = 0; i < channels; i++) mapping[i] = (unsigned char)i;
        // One uncoupled mono stream per channel: channels stay independent whatever they carry.
        encoder = opus_multistream_encoder_create(rate, channels, channels, 0, mapping,
                                                  OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
    }
    *error = err;
    if (encoder == NULL) return NULL;
    opus_multistream_encoder_ctl(encoder, OPUS_SET_BITRATE(channels * bitratePerChannel));
    opus_multistream_encoder_ctl(encoder, OPUS_SET_VBR(0));
    opus_multistream_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(8));
    opus_multistream_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
    opus_int32 delay = 0;
    if (opus_multistream_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&delay)) == OPUS_OK) {
        *lookahead = (int)delay;
    }
    return (HbqEncoder*)encoder;
}

int hbq_encode(HbqEncoder* encoder, const float* pcm, int frames, unsigned char* out,
               int32_t capacity) {
    return opus_multistream_encode_float(ms(encoder), pcm, frames, out, capacity);
}

void hbq_encoder_destroy(HbqEncoder* encoder) { opus_multistream_encoder_destroy(ms(encoder)); }
