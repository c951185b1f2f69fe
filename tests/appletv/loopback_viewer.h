#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "appletv/stream_cipher.h"
#include "loopback_socket.h"

namespace quillon {

// A set-top-box viewer on 127.0.0.1 for tests: a loopback socket with, optionally, the stream
// cipher of a password, speaking to one sender.
class LoopbackViewer {
  public:
    // Without a password the viewer speaks in the clear.
    explicit LoopbackViewer(std::optional<std::string_view> password = std::nullopt);
    LoopbackViewer(const LoopbackViewer&) = delete;
    LoopbackViewer& operator=(const LoopbackViewer&) = delete;

    const sockaddr_in& address() const { return socket_.addr(); }
    StreamCipher* cipher() const { return cipher_.get(); }

    void sendRaw(const sockaddr_in& to, std::span<const uint8_t> datagram) const;
    // Sealed when the viewer has a cipher and a key; in the clear otherwise.
    void send(const sockaddr_in& to, std::span<const uint8_t> message) const;
    // The next datagram as it arrived, or nothing after `wait`.
    std::optional<std::vector<uint8_t>> receiveRaw(std::chrono::milliseconds wait) const;
    // The next message: envelopes opened, key offers taken (and answered when asked), other
    // datagrams as they are. Nothing after `wait` without one.
    std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds wait);
    // Offers a key to `sender` and takes its answer; true once both hold the session key.
    bool exchangeKeys(const sockaddr_in& sender);
    // Reads until nothing arrives for `quiet`; returns the messages read.
    std::vector<std::vector<uint8_t>> drain(std::chrono::milliseconds quiet);

  private:
    std::optional<std::vector<uint8_t>> receiveFrom(std::chrono::milliseconds wait,
                                                    sockaddr_in& from) const;

    LoopbackSocket socket_;
    std::unique_ptr<StreamCipher> cipher_;
};

// 127.0.0.1 at the port a sender is bound to.
sockaddr_in loopbackAddress(uint16_t port);

}  // namespace quillon
