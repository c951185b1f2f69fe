/*
 * Opens a nonblocking UDP socket on the loopback address, then passes key offers, sealed messages
 * and incoming datagrams through it. greet dereferences the cipher that usePassword sets, so
 * usePassword has to run before it. wait is the only call that blocks, and only for the time it is
 * given; receive returns at once whether or not a datagram is waiting.
 */
#include "viewer_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "base/app_error.h"

namespace quillon {

namespace {
// Room for a keyframe's burst of fragments between two passes of the loop.
constexpr int kReceiveBufferBytes = 4 << 20;
}  // namespace

ViewerSocket::ViewerSocket(uint16_t port) {
    // SOCK_NONBLOCK makes recvfrom return -1 at once when nothing is queued, so waiting is left to
    // poll in wait.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) throw AppError("Could not create network socket");
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // With port 0 the kernel picks a free port; getsockname reads back the port that was actually
    // bound, and that is what port() reports.
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd_);
        // The descriptor is closed here because a constructor that throws never reaches the
        // destructor.
        throw AppError("Could not bind 127.0.0.1:" + std::to_string(port));
    }
    port_ = ntohs(address.sin_port);
}

ViewerSocket::~ViewerSocket() { ::close(fd_); }

void ViewerSocket::usePassword(std::string_view password) {
    cipher_ = StreamCipher::forSender(password);
}

void ViewerSocket::greet(const sockaddr_in& to) {
    // mayGreet decides per peer, keyed by peerKey, whether another offer may go out now.
    if (!cipher_->mayGreet(peerKey(to))) return;
    std::array<uint8_t, kKeyOfferSize> offer;
    cipher_->writeOffer(offer.data(), cipher_->ownSecret(), true);
    ::sendto(fd_, offer.data(), offer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void ViewerSocket::send(const sockaddr_in& to, std::span<const uint8_t> message) {
    // A lost request is asked again by the next pass; nothing to do on failure.
    sendDatagram(fd_, cipher_.get(), message, to);
}

bool ViewerSocket::wait(int ms) const {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, ms) > 0;
}

ssize_t ViewerSocket::receive(std::span<uint8_t> buffer, sockaddr_in& from) const {
    socklen_t length = sizeof from;
    const ssize_t received = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &length);
    // A reply from a non-IPv4 address, or with an address of unexpected length, returns 0 rather
    // than an error. With MSG_TRUNC, a datagram larger than the buffer still reports its full
    // length.
    if (received >= 0 && (length != sizeof from || from.sin_family != AF_INET)) return 0;
    return received;
}

}  // namespace quillon
