#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quillon {

// The few calls the capture-device code makes of the kernel, so that the same V4L2 code runs on
// a device layer of the tests' own. Errors come back as negative errno values.
class V4l2Io {
  public:
    struct Link {
        std::string name;    // the link's own name in /dev/v4l/by-id
        std::string target;  // the node it points at, as an absolute path
    };

    virtual ~V4l2Io() = default;

    // The video nodes ("/dev/video0", ...), sorted by number.
    virtual std::vector<std::string> nodes() = 0;
    // The links of /dev/v4l/by-id, whose names stay the same across reboots and replugging.
    virtual std::vector<Link> links() = 0;

    // Opened read-write and non-blocking; the descriptor can be polled for a finished buffer.
    virtual int open(const std::string& path) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    // Nothing when the buffer cannot be mapped.
    virtual void* map(int fd, size_t length, off_t offset) = 0;
    virtual void unmap(void* address, size_t length) = 0;
    virtual void close(int fd) = 0;
};

std::shared_ptr<V4l2Io> makeLinuxV4l2Io();

}  // namespace quillon
