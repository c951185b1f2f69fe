#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <span>
#include <vector>

// A UDP socket on 127.0.0.1 that plays a viewer in tests; traffic never leaves loopback.
namespace quillon {

class LoopbackSocket {
  public:
    LoopbackSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_);
        // addr_ still holds port 0 from value-initialization, so bind took a free port;
        // getsockname writes that port back into addr_.
        socklen_t length = sizeof addr_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &length);
    }
    ~LoopbackSocket() { ::close(fd_); }
    // Copies are refused because the destructor closes the descriptor, and two owners would close
    // it twice.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int fd() const { return fd_; }
    const sockaddr_in& addr() const { return addr_; }

    void sendTo(const sockaddr_in& to, std::span<const uint8_t> bytes) const {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }

    // The next datagram, or nothing after `timeoutMs`.
    std::optional<std::vector<uint8_t>> receive(int timeoutMs = 1000,
                                                sockaddr_in* from = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        // 64 KiB holds any UDP datagram, so none is cut short; the vector then shrinks to the
        // bytes actually read.
        std::vector<uint8_t> buffer(65536);
        sockaddr_in source{};
        socklen_t length = sizeof source;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&source), &length);
        if (n < 0) return std::nullopt;
        if (from) *from = source;
        buffer.resize(size_t(n));
        return buffer;
    }

    // Everything waiting now, without blocking.
    size_t drain() const {
        // Each receive(0) polls without waiting, so the loop stops as soon as the queue is empty
        // and returns how many were discarded.
        size_t count = 0;
        while (receive(0)) ++count;
        return count;
    }

  private:
    int fd_ = -1;
    sockaddr_in addr_{};
};

}  // namespace quillon
