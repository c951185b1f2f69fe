/*
 * Implements pools and counted references: draw takes a buffer from the shared free list or builds
 * one with planes laid out for the pool's format, sets its count to one and wraps it in a
 * PixelBufferRef. Copies raise the count, and the destructor that drops it to zero puts the buffer
 * back on the free list in PoolCore, which each drawn buffer keeps alive through its own shared
 * pointer.
 */
#include "pixel_buffer.h"

#include <mutex>

namespace quillon {

namespace {
// Rounds up to a power-of-two alignment; 100 bytes at 64 gives 128.
size_t aligned(size_t bytes, size_t alignment) {
    return (bytes + alignment - 1) & ~(alignment - 1);
}
}  // namespace

// The free list of a pool. Buffers in use hold it, so it lives as long as the last of them.
struct PoolCore {
    std::mutex lock;  // guards free
    std::vector<std::unique_ptr<PixelBuffer>> free;
};

PixelBufferRef::PixelBufferRef(const PixelBufferRef& other) : buffer_(other.buffer_) {
    // Relaxed is enough: the source already holds a reference, so the count cannot reach zero
    // meanwhile.
    if (buffer_) buffer_->references_.fetch_add(1, std::memory_order_relaxed);
}

PixelBufferRef::~PixelBufferRef() {
    // Only the release that takes the count from one to zero recycles; acq_rel orders earlier
    // writes to the buffer before its reuse.
    if (!buffer_ || buffer_->references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Moved out so the local keeps the core alive while it is locked, and the buffer on the free
    // list holds no pointer to its own pool.
    auto core = std::move(buffer_->pool_);
    std::lock_guard guard(core->lock);
    core->free.emplace_back(buffer_);
}

PixelBufferPool::PixelBufferPool(int width, int height, PixelFormat format, size_t rowAlignment)
    : width_(width),
      height_(height),
      format_(format),
      rowAlignment_(rowAlignment),
      core_(std::make_shared<PoolCore>()) {
    core_->free.reserve(16);
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(int width, int height, PixelFormat format,
                                                       size_t rowAlignment) {
    // With sides at most kMaxSide, a bgra row is at most 65536 bytes, well within int.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    // Power-of-two test: clearing the lowest set bit leaves zero, as 64 & 63 is 0 while 48 & 47 is
    // 32.
    if (rowAlignment == 0 || (rowAlignment & (rowAlignment - 1)) != 0) return nullptr;
    return std::shared_ptr<PixelBufferPool>(
        new PixelBufferPool(width, height, format, rowAlignment));
}

PixelBufferRef PixelBufferPool::draw() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard guard(core_->lock);
        // A reused buffer keeps its storage and plane layout, since every buffer of a pool has the
        // same size and format.
        if (!core_->free.empty()) {
            buffer = std::move(core_->free.back());
            core_->free.pop_back();
        }
    }
    if (!buffer) {
        buffer.reset(new PixelBuffer());
        buffer->width_ = width_;
        buffer->height_ = height_;
        buffer->format_ = format_;
        // Chroma dimensions round up, so a 1919-wide picture gets 960 chroma samples per row.
        const int chromaWidth = (width_ + 1) / 2;
        const int chromaHeight = (height_ + 1) / 2;
        switch (format_) {
            case PixelFormat::nv12:
                buffer->planeCount_ = 2;
                buffer->planes_[0] = {nullptr, aligned(size_t(width_), rowAlignment_), width_,
                                      height_, width_};
                // Each CbCr pair is two bytes; width 1920 at alignment 64 gives a 1920-byte chroma
                // stride.
                buffer->planes_[1] = {nullptr, aligned(size_t(chromaWidth) * 2, rowAlignment_),
                                      chromaWidth, chromaHeight, chromaWidth * 2};
                break;
            case PixelFormat::uyvy:
                buffer->planeCount_ = 1;
                // Two pixels share one four-byte group, so width 1921 needs 961 groups, 3844
                // bytes, padded to 3904 at alignment 64.
                buffer->planes_[0] = {nullptr, aligned(size_t(chromaWidth) * 4, rowAlignment_),
                                      width_, height_, chromaWidth * 4};
                break;
            case PixelFormat::bgra:
                buffer->planeCount_ = 1;
                buffer->planes_[0] = {nullptr, aligned(size_t(width_) * 4, rowAlignment_), width_,
                                      height_, width_ * 4};
                break;
        }
        size_t total = 0;
        for (int i = 0; i < buffer->planeCount_; ++i) {
            total += buffer->planes_[i].bytesPerRow * size_t(buffer->planes_[i].height);
        }
        // The allocator only promises 16-byte alignment; start the first row on the row
        // alignment so that every row of every plane is aligned, as SIMD code expects.
        buffer->storage_.resize(total + rowAlignment_ - 1);
        const auto base = reinterpret_cast<uintptr_t>(buffer->storage_.data());
        // The gap to the next aligned address fits within the extra bytes; each plane then follows
        // directly, and its length is a multiple of the alignment.
        size_t offset = aligned(base, rowAlignment_) - base;
        for (int i = 0; i < buffer->planeCount_; ++i) {
            buffer->planes_[i].data = buffer->storage_.data() + offset;
            offset += buffer->planes_[i].bytesPerRow * size_t(buffer->planes_[i].height);
        }
    }
    // Cleared on every draw so a recycled buffer carries no colour description from its last user.
    buffer->attachments = {};
    // Set again because the last release moved the pool pointer out.
    buffer->pool_ = core_;
    // The returned ref adopts this single count without adding to it.
    buffer->references_.store(1, std::memory_order_relaxed);
    return PixelBufferRef(buffer.release());
}

}  // namespace quillon
