#pragma once

#include <cstdint>
#include <vector>

namespace quillon {

// One compressed picture. `data` holds the parameter sets (keyframes only) and the
// length-prefixed H.264 picture data in the layout every receiver of ours reads.
struct EncodedFrame {
    std::vector<uint8_t> data;
    bool keyframe = false;
    double sampleIndex = 0;  // capture time in host seconds, or a stream sample position
    int64_t width = 0;
    int64_t height = 0;
};

}  // namespace quillon
