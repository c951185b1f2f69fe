#pragma once

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>

#include "sources/x11/x11_connection.h"

namespace quillon {

// A System V shared-memory segment attached to the X server, into which the server writes
// captured pictures. Grows when a bigger picture is asked for.
class X11ShmImage {
public:
    explicit X11ShmImage(const X11Connection& x) : x_(x) {}
    ~X11ShmImage() { release(); }

    X11ShmImage(const X11ShmImage&) = delete;
    X11ShmImage& operator=(const X11ShmImage&) = delete;

    // False when no segment of `bytes` can be had.
    bool reserve(size_t bytes);
    xcb_shm_seg_t segment() const { return segment_; }
    const uint8_t* data() const { return data_; }
    uint8_t* data() { return data_; }

private:
    void release();

    const X11Connection& x_;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    xcb_shm_seg_t segment_ = 0;
};

}  // namespace quillon
