#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace quillon {

// A connected TCP socket that closes itself.
class TcpClient {
  public:
    explicit TcpClient(int fd) : fd_(fd) {}
    ~TcpClient();
    TcpClient(TcpClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpClient& operator=(TcpClient&&) = delete;
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    int fd() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Writes all bytes (blocking); false when the connection is gone.
    bool sendAll(std::span<const uint8_t> bytes);

  private:
    int fd_;
};

// Connects to host:port within `timeoutSeconds`, trying every address the name resolves to.
// Fails with a one-line description.
std::variant<TcpClient, std::string> connectTcp(const std::string& host, uint16_t port,
                                                double timeoutSeconds);

}  // namespace quillon
