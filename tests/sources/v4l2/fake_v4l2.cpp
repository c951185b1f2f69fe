/*
 * Answers the V4L2 calls of V4l2Io from in-memory device records. Each node holds its device, its
 * chosen format, its buffers and one open descriptor, an eventfd that signal makes readable. push
 * fills a queued buffer, marks it done and signals, and VIDIOC_DQBUF hands done buffers back in
 * fill order. A buffer goes from idle to queued by QBUF, to done by push, and back to idle by
 * DQBUF or STREAMOFF. lock_ guards all node state, and changed_ is notified after every ioctl so a
 * push waiting for a queued buffer or for streaming wakes.
 */
#include "fake_v4l2.h"

#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace quillon {

namespace {

// A buffer's index times this step is the mmap offset QUERYBUF reports, and map divides by it to
// find the buffer again.
constexpr off_t kOffsetStep = 1 << 20;

// Fills the stride and image size from width and height. NV12 has a full luma plane plus an
// interleaved chroma plane of half the rows rounded up, so 640×480 gives 307200 + 153600 = 460800
// bytes. MJPEG reports no stride and reserves two bytes per pixel; any other fourcc gets two bytes
// per pixel and a stride of twice the width.
void fillFormat(CaptureFormat& format) {
    const uint32_t width = uint32_t(format.width);
    const uint32_t height = uint32_t(format.height);
    switch (format.fourcc) {
        case V4L2_PIX_FMT_NV12:
            format.bytesPerLine = width;
            format.sizeImage = width * height + width * ((height + 1) / 2);
            break;
        case V4L2_PIX_FMT_MJPEG:
            format.bytesPerLine = 0;
            format.sizeImage = width * height * 2;
            break;
        default:
            format.bytesPerLine = width * 2;
            format.sizeImage = width * height * 2;
    }
}

// Copies at most size - 1 bytes, so the field's last byte is never written.
void copyText(uint8_t* target, size_t size, const std::string& text) {
    std::strncpy(reinterpret_cast<char*>(target), text.c_str(), size - 1);
}

}  // namespace

// Closes the eventfd of each node still open.
FakeV4l2::~FakeV4l2() {
    for (auto& [path, node] : nodes_) {
        if (node.fd >= 0) ::close(node.fd);
    }
}

// order_ keeps the order in which devices were added, since nodes_ sorts by path; nodes() and
// links() list in that order.
void FakeV4l2::add(Device device) {
    std::lock_guard guard(lock_);
    order_.push_back(device.path);
    nodes_[device.path].device = std::move(device);
}

// Only the first open node, in path order, is offered the picture. wait_for drops lock_ while
// waiting, so the capture thread can queue buffers and start streaming; if several buffers are
// queued, the one with the highest index is filled. With no node open, this returns false at once.
bool FakeV4l2::push(const Picture& picture) {
    std::unique_lock guard(lock_);
    for (auto& entry : nodes_) {
        Node& node = entry.second;
        if (node.fd < 0) continue;
        Buffer* free = nullptr;
        const bool ready = changed_.wait_for(
            guard, std::chrono::duration<double>(kWaitSeconds), [&] {
                if (!node.streaming) return false;
                for (auto& buffer : node.buffers) {
                    if (buffer.state == Buffer::queued) free = &buffer;
                }
                return free != nullptr;
            });
        if (!ready) return false;
        // A picture longer than the buffer is cut to the buffer's size.
        const size_t size = std::min(picture.bytes.size(), free->memory.size());
        std::memcpy(free->memory.data(), picture.bytes.data(), size);
        free->bytesUsed = uint32_t(size);
        free->sequence = picture.sequence;
        free->nanos = picture.monotonicNanos;
        free->flags = picture.flags;
        // A rising fill count lets DQBUF return buffers oldest first.
        free->order = ++node.filled;
        free->state = Buffer::done;
        signal(node);
        return true;
    }
    return false;
}

// at() throws for an unknown path. The signal makes a waiting poll return, so the capture's next
// ioctl meets ENODEV.
void FakeV4l2::unplug(const std::string& path) {
    std::lock_guard guard(lock_);
    Node& node = nodes_.at(path);
    node.unplugged = true;
    if (node.fd >= 0) signal(node);
}

// Applies to every node, open or not, and replaces any count still pending.
void FakeV4l2::failDequeue(int error, int count) {
    std::lock_guard guard(lock_);
    for (auto& [path, node] : nodes_) {
        node.failures = count;
        node.failureError = error;
        if (node.fd >= 0) signal(node);
    }
}

// The format last chosen by VIDIOC_S_FMT on the node, or a default one if none was chosen.
CaptureFormat FakeV4l2::setFormat(const std::string& path) {
    std::lock_guard guard(lock_);
    return nodes_.at(path).format;
}

// Counts nodes with an open descriptor; each node has at most one.
int FakeV4l2::openDescriptors() const {
    std::lock_guard guard(lock_);
    return int(std::count_if(nodes_.begin(), nodes_.end(),
                             [](const auto& entry) { return entry.second.fd >= 0; }));
}

// Adds 1 to the eventfd counter, making the descriptor poll readable; callers hold lock_ and call
// this only on an open node. The write's result is ignored.
void FakeV4l2::signal(Node& node) {
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(node.fd, &one, sizeof one);
    changed_.notify_all();
}

// Paths in the order added, leaving out unplugged nodes.
std::vector<std::string> FakeV4l2::nodes() {
    std::lock_guard guard(lock_);
    std::vector<std::string> listed;
    for (const auto& path : order_) {
        if (!nodes_.at(path).unplugged) listed.push_back(path);
    }
    return listed;
}

// Pairs each by-id link name with its node path, for plugged devices that have a link.
std::vector<V4l2Io::Link> FakeV4l2::links() {
    std::lock_guard guard(lock_);
    std::vector<Link> listed;
    for (const auto& path : order_) {
        const Node& node = nodes_.at(path);
        if (!node.unplugged && !node.device.link.empty()) listed.push_back({node.device.link, path});
    }
    return listed;
}

// Errors come back as negative errno values. A node allows one descriptor at a time, so a second
// open gives -EBUSY until close. The eventfd is non-blocking so DQBUF can drain it without
// waiting.
int FakeV4l2::open(const std::string& path) {
    std::lock_guard guard(lock_);
    const auto found = nodes_.find(path);
    if (found == nodes_.end() || found->second.unplugged) return -ENOENT;
    Node& node = found->second;
    if (node.device.openError) return -node.device.openError;
    if (node.fd >= 0) return -EBUSY;
    node.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return node.fd;
}

// Resets the node so a later open starts with no buffers and streaming off. The descriptor is
// closed even when no node owns it.
void FakeV4l2::close(int fd) {
    std::lock_guard guard(lock_);
    if (Node* node = nodeFor(fd)) {
        node->fd = -1;
        node->streaming = false;
        node->buffers.clear();
    }
    ::close(fd);
}

// Rather than mapping memory, returns the buffer's own storage, found by offset / kOffsetStep. The
// length must equal that buffer's size exactly, or the result is nullptr.
void* FakeV4l2::map(int fd, size_t length, off_t offset) {
    std::lock_guard guard(lock_);
    Node* node = nodeFor(fd);
    const size_t index = size_t(offset / kOffsetStep);
    if (!node || index >= node->buffers.size() || node->buffers[index].memory.size() != length) {
        return nullptr;
    }
    return node->buffers[index].memory.data();
}

// Nothing to release: the buffers own their memory until REQBUFS or close replaces them.
void FakeV4l2::unmap(void*, size_t) {}

// Linear search of the nodes by descriptor.
FakeV4l2::Node* FakeV4l2::nodeFor(int fd) {
    for (auto& [path, node] : nodes_) {
        if (node.fd == fd) return &node;
    }
    return nullptr;
}

// Unknown descriptors give -EBADF and unplugged nodes -ENODEV before any request is looked at.
// Waiters are woken after every request, since QBUF or STREAMON may be what a push is waiting for.
int FakeV4l2::ioctl(int fd, unsigned long request, void* argument) {
    std::lock_guard guard(lock_);
    Node* node = nodeFor(fd);
    if (!node) return -EBADF;
    if (node->unplugged) return -ENODEV;
    const int result = answer(*node, request, argument);
    changed_.notify_all();
    return result;
}

int FakeV4l2::answer(Node& node, unsigned long request, void* argument) {
    const Device& device = node.device;
    switch (request) {
        case VIDIOC_QUERYCAP: {
            // V4L2_CAP_DEVICE_CAPS in capabilities tells the caller that device_caps is filled.
            auto& capability = *static_cast<v4l2_capability*>(argument);
            copyText(capability.card, sizeof capability.card, device.card);
            copyText(capability.bus_info, sizeof capability.bus_info, device.bus);
            capability.capabilities = device.caps | V4L2_CAP_DEVICE_CAPS;
            capability.device_caps = device.caps;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            // Lists each fourcc once, in order of first appearance. For formats MJPEG 640×480,
            // NV12 640×480 and MJPEG 1280×720, index 0 gives MJPEG, 1 gives NV12 and 2 gives
            // -EINVAL, which ends the enumeration.
            auto& description = *static_cast<v4l2_fmtdesc*>(argument);
            std::vector<uint32_t> fourccs;
            for (const auto& format : device.formats) {
                if (std::find(fourccs.begin(), fourccs.end(), format.fourcc) == fourccs.end()) {
                    fourccs.push_back(format.fourcc);
                }
            }
            if (description.index >= fourccs.size()) return -EINVAL;
            description.pixelformat = fourccs[description.index];
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            // The index counts only entries of the requested fourcc, so in that list MJPEG index 1
            // is 1280×720; every size is reported as discrete.
            auto& size = *static_cast<v4l2_frmsizeenum*>(argument);
            uint32_t index = 0;
            for (const auto& format : device.formats) {
                if (format.fourcc != size.pixel_format) continue;
                if (index++ != size.index) continue;
                size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
                size.discrete = {uint32_t(format.width), uint32_t(format.height)};
                return 0;
            }
            return -EINVAL;
        }
        case VIDIOC_S_FMT: {
            if (device.setFormatError) return -device.setFormatError;
            auto& pix = static_cast<v4l2_format*>(argument)->fmt.pix;
            // Like a driver, it answers with the nearest it has: here, its first format.
            CaptureFormat chosen = device.formats.front();
            // An exact match of fourcc, width and height replaces the first format; among
            // duplicates, the last match wins.
            for (const auto& format : device.formats) {
                if (format.fourcc == pix.pixelformat && format.width == int(pix.width) &&
                    format.height == int(pix.height)) {
                    chosen = format;
                }
            }
            // The stride and size are computed here, so REQBUFS later sizes buffers from this
            // format.
            fillFormat(chosen);
            node.format = chosen;
            pix.pixelformat = chosen.fourcc;
            pix.width = uint32_t(chosen.width);
            pix.height = uint32_t(chosen.height);
            pix.bytesperline = chosen.bytesPerLine;
            pix.sizeimage = chosen.sizeImage;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto& request = *static_cast<v4l2_requestbuffers*>(argument);
            // Only memory-mapped buffers are offered. Any earlier buffers are replaced, each new
            // one idle and sizeImage bytes long; a count of 0 leaves none.
            if (request.memory != V4L2_MEMORY_MMAP) return -EINVAL;
            node.buffers.assign(request.count, {});
            for (auto& buffer : node.buffers) buffer.memory.resize(node.format.sizeImage);
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(argument);
            if (buffer.index >= node.buffers.size()) return -EINVAL;
            buffer.length = uint32_t(node.buffers[buffer.index].memory.size());
            // With the index-based offset, buffer 2 maps at 2 MiB.
            buffer.m.offset = uint32_t(buffer.index * kOffsetStep);
            return 0;
        }
        case VIDIOC_QBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(argument);
            if (buffer.index >= node.buffers.size()) return -EINVAL;
            // A queued buffer is one that push may fill.
            node.buffers[buffer.index].state = Buffer::queued;
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(argument);
            // Injected failures come first, each call using up one.
            if (node.failures > 0) {
                --node.failures;
                return -node.failureError;
            }
            Buffer* oldest = nullptr;
            uint32_t index = 0;
            for (uint32_t i = 0; i < node.buffers.size(); ++i) {
                Buffer& candidate = node.buffers[i];
                // The smallest fill order marks the oldest picture.
                if (candidate.state == Buffer::done && (!oldest || candidate.order < oldest->order)) {
                    oldest = &candidate;
                    index = i;
                }
            }
            if (!oldest) {
                // With nothing done, the eventfd counter is drained so the descriptor stops
                // polling readable until the next signal. Because draining happens only here, the
                // descriptor stays readable while done buffers remain.
                uint64_t count;
                [[maybe_unused]] auto read = ::read(node.fd, &count, sizeof count);
                return -EAGAIN;
            }
            oldest->state = Buffer::idle;
            buffer.index = index;
            buffer.bytesused = oldest->bytesUsed;
            buffer.sequence = oldest->sequence;
            // A zero time stamp is reported as unknown and any other as monotonic, added to the
            // picture's own flags.
            buffer.flags = oldest->flags | (oldest->nanos ? V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC
                                                          : V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN);
            // Splits nanoseconds into seconds and microseconds, so 1500000000 ns gives 1 s and
            // 500000 µs.
            buffer.timestamp.tv_sec = time_t(oldest->nanos / 1'000'000'000u);
            buffer.timestamp.tv_usec = suseconds_t(oldest->nanos % 1'000'000'000u / 1000u);
            return 0;
        }
        // The injected error is checked first; once streaming, push may fill queued buffers.
        case VIDIOC_STREAMON:
            if (device.streamOnError) return -device.streamOnError;
            node.streaming = true;
            return 0;
        // Every buffer returns to idle, so queued and filled ones are dropped and must be queued
        // again.
        case VIDIOC_STREAMOFF:
            node.streaming = false;
            for (auto& buffer : node.buffers) buffer.state = Buffer::idle;
            return 0;
        // Unknown requests get -ENOTTY, as from a driver that does not handle them.
        default:
            return -ENOTTY;
    }
}

}  // namespace quillon
