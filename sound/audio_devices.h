#pragma once

#include <cstdint>
#include <string>

namespace quillon {

// One sound device as the sound server lists it.
struct AudioDevice {
    uint32_t id = 0;
    std::string name;
    int64_t inputChannels = 0;
    int64_t outputChannels = 0;
    double sampleRate = 0;  // Hz; 0 when unknown

    bool operator==(const AudioDevice&) const = default;
};

}  // namespace quillon
