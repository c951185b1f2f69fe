#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sources/v4l2/v4l2_io.h"

namespace quillon {

// A picture layout a capture device offers, or the one it was set to.
struct CaptureFormat {
    uint32_t fourcc = 0;  // V4L2_PIX_FMT_*
    int width = 0;
    int height = 0;
    uint32_t bytesPerLine = 0;  // of the first plane; 0 for compressed formats
    uint32_t sizeImage = 0;     // the most one picture takes

    bool operator==(const CaptureFormat&) const = default;
};

// The formats we take: NV12, YUYV and UYVY as they come, MJPEG decoded.
bool isCaptureFourcc(uint32_t fourcc);

// The first 1920 x 1080 format in the device's order, else the largest (the first of equals).
std::optional<CaptureFormat> preferredFormat(const std::vector<CaptureFormat>& offered);

// Every format and frame size the device lists, in its order, among the ones we take. A
// stepwise or continuous size range offers its largest size, and 1920 x 1080 when it fits.
std::vector<CaptureFormat> offeredFormats(V4l2Io& io, int fd);

}  // namespace quillon
