#pragma once

// The simulated DeckLink provider's controls, for tests and demonstrations. The provider takes
// its devices from the environment variable QUILLON_DECKLINK_SIM, or from configure():
// devices separated by ';', each a display name with options after '|', separated by ',':
//   output        the device has no input (an output-only card)
//   busy          enabling the input fails, as when another program uses it
//   no-detection  enabling with format detection fails; without it works
//   no-start      starting the streams fails
//   auto          frames of a moving picture arrive by themselves at 23.976 per second
//   fast          frames are handed out as NV12 pixel buffers, without a copy
// Example: "Studio 4K|auto;Monitor|output".

#include <stdint.h>

extern "C" {

// Replaces the devices; inputs of the old ones must be closed.
void quillon_decklink_sim_configure(const char* devices);
// Delivers one frame to the streaming input of device `index` (its place in the list) on the
// input's own thread and waits until the callback returned: 0, or -1 when it does not stream.
int quillon_decklink_sim_frame(int index, uint32_t flags, uint32_t pixelFormat, int32_t width,
                               int32_t height);
// Reports a display-mode change to `displayMode` the same way.
int quillon_decklink_sim_mode_change(int index, uint32_t displayMode);
// The display modes, pixel formats and flags of every enableVideoInput call so far, up to `max`;
// returns the number of calls.
int quillon_decklink_sim_enables(int index, uint32_t* modes, uint32_t* formats, uint32_t* flags,
                                 int max);
}
