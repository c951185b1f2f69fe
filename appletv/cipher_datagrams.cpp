#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "appletv/stream_cipher.h"

// The cipher applied to single datagrams on the socket, both ways.
namespace quillon {

namespace {

ssize_t sendTo(int socket, std::span<const uint8_t> bytes, const sockaddr_in& to) {
    return ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to);
}

void sendOffer(int socket, const StreamCipher& cipher, uint8_t secretId, bool replyWanted,
               const sockaddr_in& to) {
    std::array<uint8_t, kKeyOfferSize> offer;
    cipher.writeOffer(offer.data(), secretId, replyWanted);
    sendTo(socket, offer, to);  // a lost offer is repeated by the next greeting
}

}  // namespace

int sealFor(int socket, StreamCipher& cipher, std::span<const uint8_t> data, std::span<uint8_t> out,
            const sockaddr_in& to) {
    const PeerKey peer = peerKey(to);
    const int sealed = cipher.seal(data, out, peer);
    // No session key with this peer yet: the message is dropped and a greeting asks for one.
    if (sealed == 0 && cipher.mayGreet(peer)) sendOffer(socket, cipher, cipher.ownSecret(), true, to);
    return sealed;
}

ssize_t sendDatagram(int socket, StreamCipher* cipher, std::span<const uint8_t> data,
                     const sockaddr_in& to) {
    if (!cipher || isStun(data)) return sendTo(socket, data, to);
    // On the stack: several threads send at once, and nothing may be allocated per datagram.
    std::array<uint8_t, kMaxSealedMessage + kEnvelopeOverhead> scratch;
    const int sealed = sealFor(socket, *cipher, data, scratch, to);
    if (sealed > 0) {
        const ssize_t sent = sendTo(socket, std::span(scratch).first(size_t(sealed)), to);
        return sent == sealed ? ssize_t(data.size()) : sent;
    }
    return sealed < 0 ? -1 : ssize_t(data.size());
}

ssize_t openDatagram(int socket, StreamCipher* cipher, std::span<uint8_t> buffer, ssize_t length,
                     const sockaddr_in* from) {
    if (length <= 0) return length;
    const auto received = buffer.first(std::min(size_t(length), buffer.size()));
    if (!cipher || isStun(received)) return ssize_t(received.size());
    const std::optional<PeerKey> peer = from ? std::optional(peerKey(*from)) : std::nullopt;
    if (hasMagic(received, kEnvelopeKind)) {
        const auto opened = cipher->open(received, peer);
        if (opened.kind == StreamCipher::Opened::Kind::plain) return ssize_t(opened.length);
        if (opened.kind == StreamCipher::Opened::Kind::noKey && from && cipher->mayGreet(*peer)) {
            sendOffer(socket, *cipher, cipher->ownSecret(), true, *from);
        }
        return 0;
    }
    if (hasMagic(received, kKeyOfferKind)) {
        const auto answer = cipher->handleKey(received, peer);
        // An answer is never rate-limited: the peer asked for it.
        if (answer && from)
            sendOffer(socket, *cipher, answer->secretId, answer->replyWanted, *from);
        return 0;
    }
    return 0;
}

}  // namespace quillon
