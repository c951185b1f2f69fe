#pragma once

#include <memory>
#include <string>

#include "sound/sound_service.h"

namespace quillon {

// The sound server through the PulseAudio client API, which PipeWire's pulse server answers
// too. `server` empty: the one the environment names. Never fails: without a server the lists
// are empty and captures fail with the server's error. JACK programs on PipeWire, which the
// pulse server knows only as clients, are listed and taken through the PipeWire daemon itself:
// `pipewire` is the path of its socket, or empty for the one the environment names.
std::shared_ptr<SoundService> makePulseSoundService(std::string server = "",
                                                    std::string pipewire = "");

}  // namespace quillon
