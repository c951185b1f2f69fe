/*
 * Keeps a source's two callbacks as shared pointers to const closures. The setters and clear swap
 * them under the lock; deliver copies both pointers under it and calls them outside it, preview
 * first.
 */
#include "frame_callbacks.h"

namespace quillon {

namespace {
template <typename Callback>
std::shared_ptr<const Callback> share(Callback callback) {
    // An empty std::function becomes a null pointer, so deliver's null test also skips empty
    // callbacks.
    if (!callback) return nullptr;
    return std::make_shared<const Callback>(std::move(callback));
}
}  // namespace

void FrameCallbacks::setOnFrame(FrameCallback callback) {
    // Declared before the guard, so the old closure dies after the lock is released.
    auto shared = share(std::move(callback));
    std::lock_guard guard(lock_);
    onFrame_.swap(shared);
}

void FrameCallbacks::setOnPreview(PreviewCallback callback) {
    auto shared = share(std::move(callback));
    std::lock_guard guard(lock_);
    onPreview_.swap(shared);
}

void FrameCallbacks::clear() {
    // The locals are declared before the guard, so the old closures die after the lock is
    // released.
    std::shared_ptr<const FrameCallback> frame;
    std::shared_ptr<const PreviewCallback> preview;
    std::lock_guard guard(lock_);
    onFrame_.swap(frame);
    onPreview_.swap(preview);
}

void FrameCallbacks::deliver(const PixelBufferRef& picture, uint64_t host) const {
    std::shared_ptr<const FrameCallback> frame;
    std::shared_ptr<const PreviewCallback> preview;
    {
        std::lock_guard guard(lock_);
        // The copied pointers keep each closure alive through its call even if it is replaced or
        // cleared meanwhile.
        frame = onFrame_;
        preview = onPreview_;
    }
    if (preview) (*preview)(picture);
    if (frame) (*frame)(picture, host);
}

}  // namespace quillon
