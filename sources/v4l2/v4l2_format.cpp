/*
 * Chooses a capture format. offeredFormats walks the driver's pixel formats and, for those
 * isCaptureFourcc accepts, their frame sizes; preferredFormat then picks one entry from that list.
 * The entries carry only fourcc, width and height, while bytesPerLine and sizeImage stay 0 until
 * the driver answers a set format.
 */
#include "v4l2_format.h"

#include <linux/videodev2.h>

namespace quillon {

namespace {

constexpr int kPreferredWidth = 1920;
constexpr int kPreferredHeight = 1080;

bool fits(const v4l2_frmsize_stepwise& range, int width, int height) {
    const auto within = [](uint32_t value, uint32_t low, uint32_t high, uint32_t step) {
        // A step of 0 places no step constraint. Otherwise the value must be the low end plus a
        // whole number of steps: for example, 1920 in 320..4096 with step 16 fits, since 1600 is
        // 100 steps.
        return value >= low && value <= high && (step == 0 || (value - low) % step == 0);
    };
    return within(width, range.min_width, range.max_width, range.step_width) &&
           within(height, range.min_height, range.max_height, range.step_height);
}

}  // namespace

bool isCaptureFourcc(uint32_t fourcc) {
    return fourcc == V4L2_PIX_FMT_NV12 || fourcc == V4L2_PIX_FMT_YUYV ||
           fourcc == V4L2_PIX_FMT_UYVY || fourcc == V4L2_PIX_FMT_MJPEG;
}

std::optional<CaptureFormat> preferredFormat(const std::vector<CaptureFormat>& offered) {
    const CaptureFormat* largest = nullptr;
    for (const auto& format : offered) {
        // An exact 1920 x 1080 returns at once, even if a larger size came earlier.
        if (format.width == kPreferredWidth && format.height == kPreferredHeight) return format;
        // Areas are compared in 64 bits so that large sizes cannot overflow int, and the strict >
        // keeps the first of equal areas. For example, 640x480, 1280x720 and 720x1280 give
        // 1280x720.
        if (!largest || int64_t(format.width) * format.height >
                            int64_t(largest->width) * largest->height) {
            largest = &format;
        }
    }
    // Empty only when nothing was offered.
    if (!largest) return std::nullopt;
    return *largest;
}

std::vector<CaptureFormat> offeredFormats(V4l2Io& io, int fd) {
    std::vector<CaptureFormat> offered;
    for (uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The driver fails the call past the last index, which ends the list.
        if (io.ioctl(fd, VIDIOC_ENUM_FMT, &description) < 0) break;
        if (!isCaptureFourcc(description.pixelformat)) continue;
        for (uint32_t sizeIndex = 0;; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = description.pixelformat;
            if (io.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                offered.push_back({description.pixelformat, int(size.discrete.width),
                                   int(size.discrete.height)});
                continue;
            }
            // For a stepwise or continuous range, 1920 x 1080 is added ahead of the maximum when
            // it lies on the range's grid, so preferredFormat can find it.
            if (fits(size.stepwise, kPreferredWidth, kPreferredHeight)) {
                offered.push_back({description.pixelformat, kPreferredWidth, kPreferredHeight});
            }
            offered.push_back({description.pixelformat, int(size.stepwise.max_width),
                               int(size.stepwise.max_height)});
            break;  // a range is answered once
        }
    }
    return offered;
}

}  // namespace quillon
