#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/pixel_buffer.h"
#include "sources/v4l2/mjpeg_decoder.h"
#include "sources/v4l2/v4l2_format.h"

namespace quillon {

// Turns the bytes of one capture buffer into an NV12 picture from a pool of its own, the form
// the encoder takes. One per capture, on its queue; the pool and decoder are kept while the
// format stays, so steady capture allocates no buffers.
class CapturePicture {
  public:
    // Nothing (the picture is dropped) when the bytes are fewer than the format needs, the
    // format is not one we take, or an MJPEG picture is cut short or broken.
    PixelBufferRef convert(const CaptureFormat& format, std::span<const uint8_t> bytes);

  private:
    std::shared_ptr<PixelBufferPool> pool_;
    std::unique_ptr<MjpegDecoder> mjpeg_;  // made for the first MJPEG picture
};

}  // namespace quillon
