#pragma once

#include <stdint.h>

// The only way the program reaches libopus: a multistream encoder that codes every channel as
// its own mono stream, at constant bit rate with restricted low delay.
#ifdef __cplusplus
extern "C" {
#endif

typedef struct HbqEncoder HbqEncoder;

// An encoder for `channels` channels at `rate` Hz and `bitratePerChannel` bit/s per channel, or
// null. `lookahead` receives the encoder's look-ahead in samples, `error` the libopus code.
HbqEncoder* hbq_encoder_create(int32_t rate, int channels, int32_t bitratePerChannel,
                               int* lookahead, int* error);

// Codes `frames` interleaved float frames into `out`; the packet's length, or <= 0 on failure.
int hbq_encode(HbqEncoder* encoder, const float* pcm, int frames, unsigned char* out,
               int32_t capacity);

void hbq_encoder_destroy(HbqEncoder* encoder);

#ifdef __cplusplus
}
#endif
