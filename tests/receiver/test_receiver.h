#pragma once

#include "receiver/quillon_wire.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quillon {

// A Mac receiver for tests: a blocking loopback socket with timed reads.
class TestReceiver {
public:
    // `receiveBuffer` > 0 shrinks the socket's receive buffer, so a receiver that stops reading
    // backs up into the server quickly.
    explicit TestReceiver(uint16_t port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect, so the smaller buffer applies from the start of the connection.
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On failure the descriptor is closed before throwing, because the destructor will not run
        // for a constructor that threw.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect failed");
        }
    }
    ~TestReceiver() { close(); }
    TestReceiver(const TestReceiver&) = delete;
    TestReceiver& operator=(const TestReceiver&) = delete;

    // Setting fd_ to -1 lets close run again, from the destructor, without closing a reused
    // descriptor.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void sendRaw(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL makes sending to a closed peer fail with an error rather than raise
            // SIGPIPE, so sendRaw throws. The loop finishes partial sends.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            done += size_t(n);
        }
    }

    void send(QuillonWire::Kind kind, const std::vector<uint8_t>& payload = {}) {
        sendRaw(QuillonWire::message(kind, payload));
    }

    // The next message, or nothing when none comes within `timeout` or the server hung up.
    std::optional<QuillonWire::Message> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // One take can yield several messages. They are handed out before the socket is read
            // again.
            if (pending_.empty()) {
                auto taken = QuillonWire::take(buffer_);
                pending_.insert(pending_.end(), taken.begin(), taken.end());
            }
            if (!pending_.empty()) {
                auto m = std::move(pending_.front());
                pending_.erase(pending_.begin());
                return m;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The time left is truncated to whole milliseconds, so less than 1 ms counts as
            // expired. A timeout and a closed socket both give nullopt, and callers cannot tell
            // them apart.
            if (left.count() <= 0 || !readSome(int(left.count()))) return std::nullopt;
        }
    }

    // True when the server closed the connection within `timeout`; drains what arrives.
    bool closedByServer(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // Polling in 50 ms slices lets the deadline be checked even while data keeps arriving
            // or nothing does.
            if (::poll(&p, 1, 50) <= 0) continue;
            uint8_t chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // A 0 from recv is an orderly close and a negative value is an error such as a reset.
            // Both count as closed by the server.
            if (n <= 0) return true;
        }
        return false;
    }

private:
    // Returns false on timeout, poll failure, end of stream or receive error, and true only when
    // bytes were added.
    bool readSome(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        uint8_t chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.insert(buffer_.end(), chunk, chunk + n);
        return true;
    }

    int fd_ = -1;
    // Bytes that do not yet form a whole message stay here between reads.
    std::vector<uint8_t> buffer_;
    std::vector<QuillonWire::Message> pending_;
};

}  // namespace quillon
