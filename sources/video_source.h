#pragma once

#include <string>

namespace quillon {

// One entry of the picture catalogue (and, in the same form, of the sound choices).
struct VideoSource {
    std::string id;
    std::string name;

    bool operator==(const VideoSource&) const = default;
};

}  // namespace quillon
