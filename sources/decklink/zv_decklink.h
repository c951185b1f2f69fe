#pragma once

// The C interface over the DeckLink provider: list the devices that capture, open one input in
// 8-bit 4:2:2 with format detection, hand its frames on as pixel buffers, and describe its
// signal in one line. Every function may be called from any thread.

#include <stdint.h>

#ifdef __cplusplus
#include "base/pixel_buffer.h"
typedef quillon::PixelBufferRef ZVPixelBuffer;
extern "C" {
#else
typedef struct ZVPixelBuffer ZVPixelBuffer;
#endif

typedef struct ZVDeckLinkInput ZVDeckLinkInput;

// Called on the provider's thread for every frame with a signal; `buffer` is lent for the call.
typedef void (*ZVDeckLinkFrameFunction)(void* context, const ZVPixelBuffer* buffer, uint64_t host);

// Lists the devices that offer an input and returns how many there are; 0 without a provider.
int32_t zvdl_input_count(void);
// The name at `index` of the last list: 0, or -1 (an empty string) when the index is outside it;
// -1 without touching anything when `buffer` is missing or `size` is not positive.
int32_t zvdl_input_name(int32_t index, char* buffer, int32_t size);
// Opens the input of the `index`th capturing device; nothing, with a sentence in `errorBuffer`,
// when it cannot be opened.
ZVDeckLinkInput* zvdl_input_open(int32_t index, ZVDeckLinkFrameFunction onFrame, void* context,
                                 char* errorBuffer, int32_t errorSize);
void zvdl_input_close(ZVDeckLinkInput* input);
// The status line, cut to `size`: 0, or -1 when `input` or `buffer` is missing or `size` is not
// positive.
int32_t zvdl_input_status(ZVDeckLinkInput* input, char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif
