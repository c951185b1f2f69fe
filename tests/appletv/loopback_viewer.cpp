/*
 * Implements the test viewer: sending in the clear or sealed with the stream cipher, and receiving
 * with envelopes opened and key offers answered in place. receive runs a deadline loop over
 * receiveFrom, swallowing datagrams that are not messages and waiting again with the time left.
 * The cipher is keyed per peer through peerKey of the peer's address, both when sealing and when
 * opening. exchangeKeys has to run before sealed traffic, since success is judged by the cipher
 * holding a send tag after the sender's offer is taken.
 */
#include "loopback_viewer.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "appletv/datagram_format.h"

namespace quillon {

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

LoopbackViewer::LoopbackViewer(std::optional<std::string_view> password) {
    // Room for a whole burst of fragments before the test reads them.
    const int size = 4 << 20;
    ::setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    // Without a password cipher_ stays empty and send and receive work in the clear; exchangeKeys
    // uses cipher_ unchecked, so it needs a viewer built with a password.
    if (password) cipher_ = StreamCipher::forSender(*password);
}

void LoopbackViewer::sendRaw(const sockaddr_in& to, std::span<const uint8_t> datagram) const {
    socket_.sendTo(to, datagram);
}

void LoopbackViewer::send(const sockaddr_in& to, std::span<const uint8_t> message) const {
    if (!cipher_) return sendRaw(to, message);
    // The envelope buffer is the message plus the fixed overhead; seal returns the length written,
    // and a non-positive result sends nothing at all.
    std::vector<uint8_t> envelope(message.size() + kEnvelopeOverhead);
    const int length = cipher_->seal(message, envelope, peerKey(to));
    if (length > 0) sendRaw(to, std::span(envelope.data(), size_t(length)));
}

std::optional<std::vector<uint8_t>> LoopbackViewer::receiveRaw(
    std::chrono::milliseconds wait) const {
    sockaddr_in from{};
    return receiveFrom(wait, from);
}

std::optional<std::vector<uint8_t>> LoopbackViewer::receiveFrom(std::chrono::milliseconds wait,
                                                                sockaddr_in& from) const {
    return socket_.receive(int(wait.count()), &from);
}

std::optional<std::vector<uint8_t>> LoopbackViewer::receive(std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + wait;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        sockaddr_in from{};
        // duration_cast truncates, so less than a millisecond left would become a poll of zero;
        // the 1 ms floor keeps it a real wait.
        auto datagram = receiveFrom(std::max(left, std::chrono::milliseconds(1)), from);
        if (!datagram) return std::nullopt;
        if (!cipher_ || isStun(*datagram)) return datagram;
        if (hasMagic(*datagram, kEnvelopeKind)) {
            const auto opened = cipher_->open(*datagram, peerKey(from));
            // An envelope that does not open to plain text is dropped, and the wait continues with
            // the time left.
            if (opened.kind != StreamCipher::Opened::Kind::plain) continue;
            datagram->resize(opened.length);
            return datagram;
        }
        if (hasMagic(*datagram, kKeyOfferKind)) {
            // A sender's greeting asks for our own offer in return.
            if (const auto answer = cipher_->handleKey(*datagram, peerKey(from))) {
                std::array<uint8_t, kKeyOfferSize> offer;
                cipher_->writeOffer(offer.data(), answer->secretId, answer->replyWanted);
                sendRaw(from, offer);
            }
            continue;
        }
        return datagram;
    }
    return std::nullopt;
}

bool LoopbackViewer::exchangeKeys(const sockaddr_in& sender) {
    std::array<uint8_t, kKeyOfferSize> offer;
    cipher_->writeOffer(offer.data(), cipher_->ownSecret(), true);
    sendRaw(sender, offer);
    // Waits up to 20 rounds of 100 ms for the answering offer; any other datagram that arrives in
    // that window is read and discarded.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto datagram = receiveRaw(std::chrono::milliseconds(100));
        if (!datagram) continue;
        if (hasMagic(*datagram, kKeyOfferKind)) {
            cipher_->handleKey(*datagram, peerKey(sender));
            return cipher_->sendTag().has_value();
        }
    }
    return false;
}

std::vector<std::vector<uint8_t>> LoopbackViewer::drain(std::chrono::milliseconds quiet) {
    std::vector<std::vector<uint8_t>> messages;
    // Bounded: a sender that never falls quiet still ends the drain.
    for (int i = 0; i < 100000; ++i) {
        auto message = receive(quiet);
        if (!message) break;
        messages.push_back(std::move(*message));
    }
    return messages;
}

}  // namespace quillon
