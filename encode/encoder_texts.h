#pragma once

#include <string>

// What the video encoder tells the user.
namespace quillon::encoderTexts {

// `code` is libavcodec's error number (a negative AVERROR).
inline std::string couldNotStart(int code) {
    return "Couldn't start the video encoder (" + std::to_string(code) + ").";
}

}  // namespace quillon::encoderTexts
