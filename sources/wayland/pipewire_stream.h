#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "sources/pixel_buffer_copier.h"
#include "sources/windows.h"

namespace quillon {

struct PipeWireHandlers {
    // On the stream's own thread (named `threadName`), one picture at a time, in capture order;
    // the image is valid during the call. `host` is the capture time in host ticks.
    std::function<void(const CapturedImage& image, uint64_t host)> picture;
    // Run on `control`: the stream ended by itself, with the reason in plain words (PipeWire went
    // away, the format could not be agreed, the desktop's node went). Once only.
    std::function<void(const std::string& reason)> stopped;
};

// Reads the video node `node` of the PipeWire remote behind `fd` (from the portal's
// OpenPipeWireRemote, taken over here) on a PipeWire thread loop of its own, in BGRx, BGRA,
// RGBx, RGBA or NV12, through shared memory or, where the desktop offers only that, DMA-BUFs of
// the linear layout (mapped and read like memory). A stream that has agreed no format after
// kNegotiationSeconds ends. Throws AppError when PipeWire cannot be reached. Must be destroyed on
// the thread that runs `control` (never on its own thread); destroying it stops its thread.
std::unique_ptr<CaptureStream> startPipeWireStream(int fd, uint32_t node,
                                                   const std::string& threadName,
                                                   asio::io_context& control,
                                                   PipeWireHandlers handlers);

inline constexpr double kNegotiationSeconds = 10.0;

}  // namespace quillon
