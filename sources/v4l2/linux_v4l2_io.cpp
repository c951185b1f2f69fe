/*
 * Implements V4l2Io with the real Linux calls. It lists the /dev/video nodes and the persistent
 * /dev/v4l/by-id links, and wraps open, ioctl, mmap and close so that failures come back as
 * negative errno values rather than -1 with errno. The device and stream code reach the kernel
 * only through the object that makeLinuxV4l2Io returns.
 */
#include "v4l2_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>

namespace quillon {

namespace {

// Parses the digits that follow the first five characters, so "video12" gives 12, while a name
// with no digits there keeps -1. The sort below strips "/dev/" first, so full paths land on the
// same digits.
int nodeNumber(const std::string& name) {
    int number = -1;
    std::from_chars(name.data() + 5, name.data() + name.size(), number);
    return number;
}

class LinuxV4l2Io final : public V4l2Io {
  public:
    std::vector<std::string> nodes() override {
        std::vector<std::string> found;
        std::error_code error;
        // A missing or unreadable /dev leaves `error` set and the loop empty, so the result is an
        // empty list rather than an exception.
        for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
            const std::string name = entry.path().filename();
            if (name.starts_with("video") && nodeNumber(name) >= 0) found.push_back(entry.path());
        }
        // Sorted by node number rather than by text, so "/dev/video10" comes after "/dev/video2".
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            return nodeNumber(a.substr(5)) < nodeNumber(b.substr(5));
        });
        return found;
    }

    std::vector<Link> links() override {
        std::vector<Link> found;
        std::error_code error;
        // A link whose target cannot be resolved is skipped. canonical gives the absolute node
        // path that v4l2CaptureNodes compares against the paths from nodes().
        for (const auto& entry : std::filesystem::directory_iterator("/dev/v4l/by-id", error)) {
            const auto target = std::filesystem::canonical(entry.path(), error);
            if (!error) found.push_back({entry.path().filename(), target});
        }
        std::sort(found.begin(), found.end(),
                  [](const Link& a, const Link& b) { return a.name < b.name; });
        return found;
    }

    int open(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }

    int ioctl(int fd, unsigned long request, void* argument) override {
        int result;
        // Retried while a signal interrupts the call, so callers never see EINTR.
        do {
            result = ::ioctl(fd, request, argument);
        } while (result < 0 && errno == EINTR);
        return result >= 0 ? result : -errno;
    }

    void* map(int fd, size_t length, off_t offset) override {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        return address == MAP_FAILED ? nullptr : address;
    }

    void unmap(void* address, size_t length) override { ::munmap(address, length); }
    void close(int fd) override { ::close(fd); }
};

}  // namespace

std::shared_ptr<V4l2Io> makeLinuxV4l2Io() { return std::make_shared<LinuxV4l2Io>(); }

}  // namespace quillon
