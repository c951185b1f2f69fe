#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sources/v4l2/v4l2_format.h"
#include "sources/v4l2/v4l2_io.h"

namespace quillon {

// A V4L2 driver of our own behind the same calls the real one answers: nodes with capabilities,
// formats and sizes, memory-mapped buffers, and a descriptor that polls readable when a
// captured buffer waits. The test pushes pictures into the driver and can unplug the device.
class FakeV4l2 final : public V4l2Io {
  public:
    static constexpr double kWaitSeconds = 10.0;  // how long push() waits for a free buffer

    struct Device {
        std::string path;
        std::string card;
        std::string bus = "usb-0000:00:14.0-1";
        std::string link;  // its name in /dev/v4l/by-id; empty for none
        uint32_t caps = 0x04000001;  // video capture and streaming
        std::vector<CaptureFormat> formats;  // width, height and fourcc, in the device's order
        int openError = 0;      // errno that opening gives
        int setFormatError = 0; // errno of VIDIOC_S_FMT
        int streamOnError = 0;  // errno of VIDIOC_STREAMON
    };

    struct Picture {
        std::vector<uint8_t> bytes;
        uint32_t sequence = 0;
        uint64_t monotonicNanos = 0;  // 0: the driver gives no monotonic time stamp
        uint32_t flags = 0;           // V4L2_BUF_FLAG_ERROR and the like
    };

    ~FakeV4l2() override;

    void add(Device device);

    // Hands a picture to the streaming device in its next free buffer; false when no buffer
    // came free within kWaitSeconds.
    bool push(const Picture& picture);
    // From now on the device answers as an unplugged one (ENODEV); its node leaves the list.
    void unplug(const std::string& path);
    // The next `count` VIDIOC_DQBUF calls of the device fail with `error`.
    void failDequeue(int error, int count);

    // What the capture asked for.
    CaptureFormat setFormat(const std::string& path);
    int openDescriptors() const;

    std::vector<std::string> nodes() override;
    std::vector<Link> links() override;
    int open(const std::string& path) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* map(int fd, size_t length, off_t offset) override;
    void unmap(void* address, size_t length) override;
    void close(int fd) override;

  private:
    struct Buffer {
        std::vector<uint8_t> memory;
        enum { idle, queued, done } state = idle;
        uint32_t bytesUsed = 0;
        uint32_t sequence = 0;
        uint64_t nanos = 0;
        uint32_t flags = 0;
        uint64_t order = 0;  // when it was filled
    };
    struct Node {
        Device device;
        bool unplugged = false;
        CaptureFormat format;
        std::vector<Buffer> buffers;
        bool streaming = false;
        int failures = 0;
        int failureError = 0;
        int fd = -1;  // the eventfd of the open descriptor; one at a time
        uint64_t filled = 0;
    };

    Node* nodeFor(int fd);
    int answer(Node& node, unsigned long request, void* argument);
    void signal(Node& node);

    mutable std::mutex lock_;  // guards nodes_
    std::condition_variable changed_;
    std::map<std::string, Node> nodes_;
    std::vector<std::string> order_;
};

}  // namespace quillon
