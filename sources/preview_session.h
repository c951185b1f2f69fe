#pragma once

#include "sources/frame_callbacks.h"

namespace quillon {

// A capture device's own preview: the window's capture-device view attaches to it and is handed
// every picture the device captures, on the capture's queue, before the picture goes on. The
// view is not called once detach() has returned; it decides for itself what it draws.
class PreviewSession {
  public:
    using Viewer = FrameCallbacks::PreviewCallback;

    // Any thread; replaces the view attached before.
    void attach(Viewer viewer) { callbacks_.setOnPreview(std::move(viewer)); }
    void detach() { callbacks_.clear(); }

    // The capture's queue.
    void offer(const PixelBufferRef& picture) const { callbacks_.deliver(picture, 0); }

  private:
    FrameCallbacks callbacks_;
};

}  // namespace quillon
