// Feeds arbitrary datagrams to the receive path's cipher step, and envelopes sealed by a real
// peer and then cut or bit-flipped, and checks that nothing but an intact envelope opens.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "appletv/stream_cipher.h"

using namespace quillon;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Socket -1: the greetings that a missing key provokes go nowhere.
constexpr int kNoSocket = -1;

std::unique_ptr<StreamCipher> cipher(uint8_t fill) {
    StreamCipher::Secret secret;
    secret.fill(fill);
    return std::make_unique<StreamCipher>(std::map<uint8_t, StreamCipher::Secret>{{2, secret}}, 2);
}

// Where every datagram comes from; the pair's keys are agreed with it.
const sockaddr_in kFrom{AF_INET, htons(7000), {htonl(0x7F000001)}, {}};

// A sender and a viewer that have exchanged keys, made once: key pairs are the slow part.
struct Pair {
    std::unique_ptr<StreamCipher> sender = cipher(9);
    std::unique_ptr<StreamCipher> viewer = cipher(9);
    Pair() {
        std::array<uint8_t, kKeyOfferSize> offer;
        viewer->writeOffer(offer.data(), 2, true);
        const auto answer = sender->handleKey(offer, peerKey(kFrom));
        check(answer.has_value());
        sender->writeOffer(offer.data(), answer->secretId, answer->replyWanted);
        viewer->handleKey(offer, 2);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Pair pair;
    // Raw datagrams go to a cipher of their own: their key offers must not evict the pair's key.
    static const auto target = cipher(9);
    FuzzedDataProvider input(data, size);
    std::array<uint8_t, kReceiveBufferSize> buffer{};
    const sockaddr_in& from = kFrom;

    if (input.ConsumeBool()) {
        // Any bytes at all, with a length that may claim more than the buffer holds.
        const auto datagram = input.ConsumeRemainingBytes<uint8_t>();
        const size_t n = std::min(datagram.size(), buffer.size());
        std::copy_n(datagram.begin(), n, buffer.begin());
        const std::vector<uint8_t> before(buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
        const ssize_t claimed =
            datagram.size() > buffer.size() ? ssize_t(datagram.size()) : ssize_t(n);
        const ssize_t result = openDatagram(kNoSocket, target.get(), buffer, claimed, &from);
        check(result >= 0 && size_t(result) <= n);
        if (isStun(before)) {
            check(size_t(result) == n && std::equal(before.begin(), before.end(), buffer.begin()));
        } else if (result > 0) {
            // Only an envelope under a key we hold opens; random bytes essentially never do.
            check(hasMagic(before, kEnvelopeKind) && size_t(result) == n - kEnvelopeOverhead);
        }
        return 0;
    }

    // A real envelope, then damaged: cut short, or one bit flipped.
    const auto message = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 1200));
    if (message.empty()) return 0;
    const int sealed = pair.viewer->seal(message, buffer, 2);
    check(sealed == int(message.size() + kEnvelopeOverhead));
    size_t length = size_t(sealed);
    const bool cut = input.ConsumeBool();
    const size_t at = input.ConsumeIntegralInRange<size_t>(0, length - 1);
    const uint8_t bit = uint8_t(1u << input.ConsumeIntegralInRange<int>(0, 7));
    const bool damage = input.ConsumeBool();
    if (damage && cut) length = at;
    if (damage && !cut) buffer[at] ^= bit;
    const ssize_t result =
        openDatagram(kNoSocket, pair.sender.get(), buffer, ssize_t(length), &from);
    // A flipped first byte and an unlucky key tag can look like STUN, which passes untouched.
    if (isStun(std::span(buffer).first(length))) return 0;
    if (!damage) {
        check(result == ssize_t(message.size()));
        check(std::equal(message.begin(), message.end(), buffer.begin()));
    } else {
        check(result == 0);
    }
    return 0;
}
