#pragma once

#include "base/pixel_buffer.h"

namespace quillon {

// Where the preview shows pictures: the window's frame view, or a test's recorder.
class PreviewView {
public:
    virtual ~PreviewView() = default;

    // On the preview queue: shows the picture, keeping its aspect ratio on black.
    virtual void show(const PixelBufferRef& picture) = 0;
    // Main thread: black until the next picture.
    virtual void clear() = 0;
};

}  // namespace quillon
