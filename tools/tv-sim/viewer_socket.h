#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "appletv/stream_cipher.h"

namespace quillon {

// The viewer's end of the stream: one UDP socket on 127.0.0.1 and, once the password is known,
// the stream cipher of the password, speaking the same key exchange and envelopes as the sender.
class ViewerSocket {
  public:
    // Throws AppError when the socket cannot be bound.
    explicit ViewerSocket(uint16_t port);
    ~ViewerSocket();
    ViewerSocket(const ViewerSocket&) = delete;
    ViewerSocket& operator=(const ViewerSocket&) = delete;

    int fd() const { return fd_; }
    uint16_t port() const { return port_; }
    // Before the first greeting, send or receive.
    void usePassword(std::string_view password);
    StreamCipher& cipher() const { return *cipher_; }

    // A key offer that asks for the sender's own, unless one went out in the last 0.25 s.
    void greet(const sockaddr_in& to);
    // Sealed; without a session key yet, the message is dropped and a greeting goes instead.
    void send(const sockaddr_in& to, std::span<const uint8_t> message);
    // Waits up to `ms` for a datagram.
    bool wait(int ms) const;
    // The next datagram without waiting: its real length (beyond `buffer` when it was cut
    // short), or -1 when none is waiting.
    ssize_t receive(std::span<uint8_t> buffer, sockaddr_in& from) const;

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::unique_ptr<StreamCipher> cipher_;
};

}  // namespace quillon
