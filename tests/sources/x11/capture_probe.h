#pragma once

#include <cstdlib>
#include <mutex>
#include <string>

#include "base/pixel_buffer.h"
#include "sources/video_frame_source.h"

namespace quillon {

// Keeps the pictures a source delivers: how many, and the last one.
class PictureSink {
public:
    void attach(VideoFrameSource& source) {
        source.setOnFrame([this](const PixelBufferRef& picture, uint64_t) {
            std::lock_guard guard(lock_);
            ++count_;
            last_ = picture;
        });
    }
    int count() const {
        std::lock_guard guard(lock_);
        return count_;
    }
    PixelBufferRef last() const {
        std::lock_guard guard(lock_);
        return last_;
    }

private:
    mutable std::mutex lock_;
    int count_ = 0;
    PixelBufferRef last_;
};

// A colour as BT.601 video-range Y, Cb, Cr, the way the copier converts.
struct Yuv {
    int y, u, v;
};
inline constexpr Yuv kRed{82, 90, 240};
inline constexpr Yuv kGreen{145, 54, 34};
inline constexpr Yuv kBlue{41, 240, 110};
inline constexpr Yuv kWhite{235, 128, 128};
inline constexpr Yuv kBlack{16, 128, 128};

// Empty when the NV12 picture shows `expected` at (x, y), else what it shows.
inline std::string colourMismatch(const PixelBuffer& picture, int x, int y, Yuv expected) {
    const Plane& luma = picture.plane(0);
    const Plane& chroma = picture.plane(1);
    const int Y = luma.data[size_t(y) * luma.bytesPerRow + x];
    const uint8_t* uv = chroma.data + size_t(y / 2) * chroma.bytesPerRow + (x / 2) * 2;
    const int U = uv[0], V = uv[1];
    if (std::abs(Y - expected.y) <= 6 && std::abs(U - expected.u) <= 8 &&
        std::abs(V - expected.v) <= 8) {
        return {};
    }
    return "at " + std::to_string(x) + "," + std::to_string(y) + ": Y " + std::to_string(Y) +
           " U " + std::to_string(U) + " V " + std::to_string(V);
}

}  // namespace quillon
