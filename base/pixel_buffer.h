#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillon {

// Pixel formats by their four-character codes.
enum class PixelFormat : uint32_t {
    nv12 = 0x34323076,  // '420v': 8-bit 4:2:0, Y plane then interleaved CbCr, video range
    uyvy = 0x32767579,  // '2vuy': 8-bit 4:2:2 packed Cb Y0 Cr Y1
    bgra = 0x42475241,  // 'BGRA': 8-bit packed B G R A
};

// Colour description carried with a picture, as ITU-T H.273 code points (0 = unspecified).
struct ColorAttachments {
    uint8_t primaries = 0;
    uint8_t transfer = 0;
    uint8_t matrix = 0;
    bool fullRange = false;

    bool operator==(const ColorAttachments&) const = default;
};

struct Plane {
    uint8_t* data = nullptr;
    size_t bytesPerRow = 0;
    int width = 0;     // in samples of this plane (a CbCr pair counts once)
    int height = 0;    // rows
    int rowBytes = 0;  // bytes of picture in one row, without padding
};

class PixelBufferPool;
class PixelBuffer;
struct PoolCore;

// A counted reference to a pixel buffer, like a retained CVPixelBufferRef: copies share the
// buffer, and the last one to go hands it back to its pool. Copying allocates nothing.
class PixelBufferRef {
  public:
    PixelBufferRef() = default;
    PixelBufferRef(const PixelBufferRef& other);
    PixelBufferRef(PixelBufferRef&& other) noexcept : buffer_(other.buffer_) {
        other.buffer_ = nullptr;
    }
    PixelBufferRef& operator=(PixelBufferRef other) noexcept {
        std::swap(buffer_, other.buffer_);
        return *this;
    }
    ~PixelBufferRef();

    explicit operator bool() const { return buffer_ != nullptr; }
    PixelBuffer* operator->() const { return buffer_; }
    PixelBuffer& operator*() const { return *buffer_; }
    PixelBuffer* get() const { return buffer_; }

  private:
    friend class PixelBufferPool;
    explicit PixelBufferRef(PixelBuffer* adopted) : buffer_(adopted) {}
    PixelBuffer* buffer_ = nullptr;
};

class PixelBuffer {
  public:
    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    int planeCount() const { return planeCount_; }
    const Plane& plane(int index) const { return planes_[index]; }

    ColorAttachments attachments;

  private:
    friend class PixelBufferPool;
    friend class PixelBufferRef;
    PixelBuffer() = default;

    std::atomic<int> references_{0};
    std::shared_ptr<PoolCore> pool_;  // keeps the pool's free list alive
    std::vector<uint8_t> storage_;
    Plane planes_[2];
    int planeCount_ = 0;
    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::nv12;
};

// Recycles buffers of one size and format. Buffers drawn from a pool outlive it safely.
class PixelBufferPool {
  public:
    static constexpr int kMaxSide = 16384;
    static constexpr size_t kRowAlignment = 64;

    // Nothing when the size is not positive or above kMaxSide in either direction, or when
    // `rowAlignment` is not a power of two. Each plane's rows start `rowAlignment` bytes apart
    // at least, and so does its first row.
    static std::shared_ptr<PixelBufferPool> make(int width, int height, PixelFormat format,
                                                 size_t rowAlignment = kRowAlignment);

    // A buffer of the pool's size and format with its attachments cleared; its pixels are
    // whatever the last user left. Allocates only when every buffer is still in use.
    PixelBufferRef draw();

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }

  private:
    PixelBufferPool(int width, int height, PixelFormat format, size_t rowAlignment);

    int width_;
    int height_;
    PixelFormat format_;
    size_t rowAlignment_;
    std::shared_ptr<PoolCore> core_;
};

}  // namespace quillon
