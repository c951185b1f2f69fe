#include "appletv/stream_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>

#include "hex.h"
#include "loopback_socket.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = StreamCipher::Opened::Kind;

constexpr uint64_t kMs = 1'000'000;  // ticks are nanoseconds here

struct FakeClock {
    std::shared_ptr<std::atomic<uint64_t>> ticks =
        std::make_shared<std::atomic<uint64_t>>(1'000 * kMs);
    StreamCipher::Clock clock() const {
        return [t = ticks] { return t->load(); };
    }
    void advance(uint64_t by) { *ticks += by; }
};

// A cipher with a fixed secret, without the PBKDF2 cost of a password.
std::unique_ptr<StreamCipher> cipherWith(uint8_t fill, StreamCipher::Clock clock = {}) {
    StreamCipher::Secret secret;
    secret.fill(fill);
    return std::make_unique<StreamCipher>(std::map<uint8_t, StreamCipher::Secret>{{2, secret}}, 2,
                                          std::move(clock));
}

Bytes offerOf(const StreamCipher& c, uint8_t id, bool reply) {
    Bytes out(kKeyOfferSize);
    c.writeOffer(out.data(), id, reply);
    return out;
}

// `from` offers to `to` asking for a reply; `to`'s answer goes back. Both sides then hold the key.
void exchange(StreamCipher& from, PeerKey fromKey, StreamCipher& to, PeerKey toKey) {
    const auto answer = to.handleKey(offerOf(from, from.ownSecret(), true), fromKey);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->replyWanted);
    EXPECT_FALSE(from.handleKey(offerOf(to, answer->secretId, answer->replyWanted), toKey));
}

Bytes sealed(StreamCipher& c, const Bytes& message, std::optional<PeerKey> peer) {
    Bytes out(message.size() + kEnvelopeOverhead);
    const int n = c.seal(message, out, peer);
    out.resize(size_t(std::max(n, 0)));
    return out;
}

StreamCipher::Opened opened(StreamCipher& c, Bytes envelope, std::optional<PeerKey> peer,
                            Bytes* inner = nullptr) {
    const auto result = c.open(envelope, peer);
    if (inner) *inner = Bytes(envelope.begin(), envelope.begin() + std::ptrdiff_t(result.length));
    return result;
}

// Every envelope to one peer has a nonce of its own, also across refills of the per-thread pool
// of random nonces (about 340 nonces each).
TEST(StreamCipher, EveryEnvelopeHasItsOwnNonce) {
    auto sender = cipherWith(7);
    auto viewer = cipherWith(7);
    exchange(*viewer, 1, *sender, 2);
    const Bytes message(100, 0x42);
    std::set<Bytes> nonces;
    constexpr int kEnvelopes = 2'000;
    for (int i = 0; i < kEnvelopes; ++i) {
        const Bytes envelope = sealed(*sender, message, 1);
        ASSERT_EQ(envelope.size(), message.size() + kEnvelopeOverhead);
        nonces.emplace(envelope.begin() + 8, envelope.begin() + 8 + kNonceSize);
    }
    EXPECT_EQ(nonces.size(), size_t(kEnvelopes));
    EXPECT_FALSE(nonces.contains(Bytes(kNonceSize, 0)));
}

// Known answers from an implementation of the recipe other than ours: Python's `cryptography`
// package 48.0 and hashlib, with this script (python3 kat.py):
//
//   import hashlib
//   from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
//   from cryptography.hazmat.primitives.kdf.hkdf import HKDF
//   from cryptography.hazmat.primitives import hashes, serialization
//   from cryptography.hazmat.primitives.ciphers.aead import AESGCM
//   raw = serialization.Encoding.Raw, serialization.PublicFormat.Raw
//   secret = hashlib.pbkdf2_hmac("sha256", b"quillon1:abcdefghjkmn", b"quillon-stream-secret-salt-12", 50000, 32)
//   a = X25519PrivateKey.from_private_bytes(bytes(range(1, 33)))
//   b = X25519PrivateKey.from_private_bytes(bytes(range(33, 65)))
//   A, B = a.public_key().public_bytes(*raw), b.public_key().public_bytes(*raw)
//   keys = min(A, B) + max(A, B)
//   key = HKDF(hashes.SHA256(), 32, keys, b"quillon-session-key-1" + bytes([2]) + secret).derive(a.exchange(b.public_key()))
//   tag = hashlib.sha256(keys + bytes([2])).digest()[:4]
//   nonce = bytes(range(0xa0, 0xac))
//   header = b"HBQE" + tag
//   envelope = header + nonce + AESGCM(key).encrypt(nonce, b"known answer", header)
//   for name, value in [("secret", secret), ("A", A), ("B", B), ("key", key), ("tag", tag), ("envelope", envelope)]:
//       print(name, value.hex())
namespace known {
constexpr const char* kSecret = "133b7f05566d4978386d64faaf52c0e613ecb0d2f036669183a1c8feac37c1c0";
constexpr const char* kPublicB = "5869aff450549732cbaaed5e5df9b30a6da31cb0e5742bad5ad4a1a768f1a67b";
constexpr const char* kSessionKey = "a20016f2336488c94e79665903d61a322481fcddd44c8067012f57cae5096e90";
constexpr uint32_t kTag = 0x14638c60;
constexpr const char* kEnvelope =
    "4842514514638c60a0a1a2a3a4a5a6a7a8a9aaabec1f0daab129505c6649e8836fdc186ec854ff3d04f7f14e48089c3c";

Bytes privateKey(uint8_t first) {
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(first + i);
    return key;
}
}  // namespace known

TEST(StreamCipher, SecretKeyOfferAndEnvelopeMatchAnIndependentImplementation) {
    const auto secret = StreamCipher::derive("quillon1:abcdefghjkmn", StreamCipher::kSenderSecretId);
    EXPECT_EQ(toHex(secret), known::kSecret);

    // The sender's key pair is `a`; the offer comes from the viewer's `b`.
    const auto a = known::privateKey(1);
    auto pair = crypto::X25519KeyPair::fromPrivate(std::span<const uint8_t, 32>(a.data(), 32));
    ASSERT_TRUE(pair);
    StreamCipher sender({{StreamCipher::kSenderSecretId, secret}}, StreamCipher::kSenderSecretId, {},
                        std::move(pair));
    Bytes offer(kKeyOfferSize);
    writeKeyOffer(offer.data(), StreamCipher::kSenderSecretId, false, hex32(known::kPublicB));
    sender.handleKey(offer, 1);
    EXPECT_EQ(sender.sendTag(), known::kTag);

    // The viewer's envelope opens to its message...
    Bytes inner;
    EXPECT_EQ(opened(sender, fromHex(known::kEnvelope), 1, &inner).kind, Kind::plain);
    EXPECT_EQ(std::string(inner.begin(), inner.end()), "known answer");

    // ...and ours carries the same header and opens under the known session key.
    const Bytes message = {'o', 'u', 'r', 's'};
    const Bytes envelope = sealed(sender, message, 1);
    ASSERT_EQ(envelope.size(), message.size() + kEnvelopeOverhead);
    EXPECT_EQ(toHex(Bytes(envelope.begin(), envelope.begin() + 8)), "4842514514638c60");
    Bytes plain(message.size());
    const auto key = hex32(known::kSessionKey);
    EXPECT_TRUE(crypto::openGCM(key, std::span(envelope).subspan<8, kNonceSize>(),
                                std::span(envelope).first(8), std::span(envelope).subspan(20, message.size()),
                                std::span(envelope).last<kAuthTagSize>(), plain.data()));
    EXPECT_EQ(plain, message);
}

TEST(StreamCipher, PasswordsDecideWhetherEnvelopesOpen) {
    const auto sender = StreamCipher::forSender("ABCD efgh-JKMN");
    const auto same = StreamCipher::forSender("abcd-efgh-jkmn");
    const auto other = StreamCipher::forSender("abcd-efgh-jkmp");
    const PeerKey senderKey = 1, sameKey = 2, otherKey = 3;

    // Whichever side offers first, both derive the same key under the same tag.
    exchange(*same, sameKey, *sender, senderKey);
    exchange(*sender, senderKey, *other, otherKey);
    EXPECT_EQ(same->sendTag(), sender->keyTags()[0]);
    EXPECT_EQ(other->sendTag(), sender->keyTags()[1]);

    const Bytes message = text("HBQ1 some sound");
    Bytes inner;
    EXPECT_EQ(opened(*same, sealed(*sender, message, sameKey), senderKey, &inner).kind,
              Kind::plain);
    EXPECT_EQ(inner, message);
    EXPECT_EQ(opened(*sender, sealed(*same, message, senderKey), sameKey, &inner).kind,
              Kind::plain);
    EXPECT_EQ(inner, message);
    // A wrong password gives the same tag but a different key: the envelope fails.
    EXPECT_EQ(opened(*other, sealed(*sender, message, otherKey), senderKey).kind, Kind::rejected);
    EXPECT_EQ(opened(*sender, sealed(*other, message, senderKey), otherKey).kind, Kind::rejected);
}

TEST(StreamCipher, AnEmptyPasswordHoldsNoSecretsAndNeverAKey) {
    const auto empty = StreamCipher::forSender("");
    const auto peer = cipherWith(7);
    EXPECT_EQ(empty->ownSecret(), 0);
    const auto answer = empty->handleKey(offerOf(*peer, 2, true), 9);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->secretId, 0);
    EXPECT_FALSE(empty->handleKey(offerOf(*peer, 2, false), 9));
    EXPECT_TRUE(empty->keyTags().empty());
    EXPECT_EQ(sealed(*empty, text("HBQK"), 9).size(), 0u);
    // The peer cannot make a key with secret id 0 either; it answers with its own id.
    EXPECT_EQ(peer->handleKey(offerOf(*empty, 0, true), 1)->secretId, 2);
    EXPECT_TRUE(peer->keyTags().empty());
}

TEST(StreamCipher, KeepsTheEightNewestKeys) {
    FakeClock time;
    const auto sender = cipherWith(5, time.clock());
    std::vector<std::unique_ptr<StreamCipher>> viewers;
    for (PeerKey p = 1; p <= 9; ++p) {
        viewers.push_back(cipherWith(5));
        exchange(*viewers.back(), p, *sender, 100);
    }
    const auto tags = sender->keyTags();
    ASSERT_EQ(tags.size(), 8u);
    EXPECT_EQ(tags.front(), viewers[1]->sendTag());
    EXPECT_EQ(tags.back(), viewers[8]->sendTag());

    // The first viewer's key is gone: its envelopes find no key.
    const Bytes message = text("HBQH report");
    EXPECT_EQ(opened(*sender, sealed(*viewers[0], message, 100), 1).kind, Kind::noKey);
    EXPECT_EQ(opened(*sender, sealed(*viewers[1], message, 100), 2).kind, Kind::plain);

    // The same offer again changes nothing: same tag, same key, no eviction.
    const Bytes before = sealed(*viewers[8], message, 100);
    EXPECT_TRUE(sender->handleKey(offerOf(*viewers[8], 2, true), 9));
    EXPECT_EQ(sender->keyTags(), tags);
    EXPECT_EQ(opened(*sender, before, 9).kind, Kind::plain);
}

TEST(StreamCipher, StrangersOffersNeitherEvictAProvenKeyNorOutrunTheLimits) {
    FakeClock time;
    const auto sender = cipherWith(5, time.clock());
    const auto box = cipherWith(5);
    const PeerKey boxKey = 1, senderKey = 100;
    exchange(*box, boxKey, *sender, senderKey);
    ASSERT_EQ(opened(*sender, sealed(*box, text("HBQH report"), senderKey), boxKey).kind, Kind::plain);
    const uint32_t boxTag = *box->sendTag();

    for (int second = 0; second < 3; ++second) {
        int answered = 0;
        for (PeerKey port = 1000; port < 1200; ++port) {
            const auto stranger = cipherWith(9);  // without the password
            answered += sender->handleKey(offerOf(*stranger, 2, true), port) ? 1 : 0;
        }
        EXPECT_LE(answered, int(OfferLimiter::kTotalPerSecond)) << "second " << second;
        EXPECT_GT(answered, 0);
        time.advance(1000 * kMs);
    }
    const auto tags = sender->keyTags();
    EXPECT_NE(std::find(tags.begin(), tags.end(), boxTag), tags.end()) << "the box's key stays";
    EXPECT_EQ(opened(*box, sealed(*sender, text("HBQ1 sound"), boxKey), senderKey).kind, Kind::plain);

    // Offers naming a secret we do not hold are answered a few times a second.
    int told = 0;
    for (PeerKey port = 2000; port < 2100; ++port) told += sender->handleKey(offerOf(*box, 7, true), port) ? 1 : 0;
    EXPECT_EQ(told, int(OfferLimiter::kUnknownSecretPerSecond));
}

TEST(StreamCipher, AnEnvelopeOpensOnceAndOnlyFromWhereItsKeyWasAgreed) {
    const auto sender = cipherWith(4);
    const auto box = cipherWith(4);
    const PeerKey boxKey = 1, senderKey = 100, elsewhere = 2;
    exchange(*box, boxKey, *sender, senderKey);
    const Bytes report = sealed(*box, text("HBQH report"), senderKey);
    EXPECT_EQ(opened(*sender, report, elsewhere).kind, Kind::noKey) << "another port gets greeted, not served";
    EXPECT_EQ(opened(*sender, report, boxKey).kind, Kind::plain);
    EXPECT_EQ(opened(*sender, report, boxKey).kind, Kind::rejected) << "a replay";
    EXPECT_EQ(opened(*sender, sealed(*box, text("HBQH report"), senderKey), boxKey).kind, Kind::plain);

    // The box moves: it offers a new key from its new address, which then opens there.
    const auto moved = cipherWith(4);
    exchange(*moved, elsewhere, *sender, senderKey);
    EXPECT_EQ(opened(*sender, sealed(*moved, text("HBQH report"), senderKey), elsewhere).kind, Kind::plain);
}

TEST(StreamCipher, EnvelopeLengthLimits) {
    const auto a = cipherWith(1);
    const auto b = cipherWith(1);
    exchange(*a, 1, *b, 2);
    Bytes one = sealed(*a, Bytes{'x'}, 2);
    ASSERT_EQ(one.size(), kMinEnvelopeSize);
    EXPECT_EQ(opened(*b, Bytes(one.begin(), one.end() - 1), 1).kind, Kind::rejected);
    Bytes inner;
    EXPECT_EQ(opened(*b, one, 1, &inner).kind, Kind::plain);
    EXPECT_EQ(inner, Bytes{'x'});
    // Truncated envelopes (as a longer datagram arrives cut to the receive buffer) fail.
    const Bytes big = sealed(*a, Bytes(300, 0x55), 2);
    EXPECT_EQ(opened(*b, Bytes(big.begin(), big.end() - 20), 1).kind, Kind::rejected);
    // An output too small for the envelope is refused rather than overrun.
    Bytes small(10);
    EXPECT_EQ(a->seal(Bytes{'x'}, small, 2), -1);
}

TEST(StreamCipher, GreetsEachPeerAtMostEveryQuarterSecond) {
    FakeClock time;
    const auto c = cipherWith(1, time.clock());
    EXPECT_TRUE(c->mayGreet(1));
    EXPECT_TRUE(c->mayGreet(2));
    const struct {
        uint64_t advance;
        bool allowed;
    } steps[] = {{0, false}, {100 * kMs, false}, {149 * kMs, false}, {1 * kMs, true}, {0, false}};
    for (const auto& s : steps) {
        time.advance(s.advance);
        EXPECT_EQ(c->mayGreet(1), s.allowed) << *time.ticks;
    }
}

TEST(StreamCipher, WithSeveralPeersEachGetsOnlyItsOwnKey) {
    const auto sender = cipherWith(3);
    const auto tv1 = cipherWith(3);
    const auto tv2 = cipherWith(3);
    const PeerKey senderKey = 10, tv1Key = 11, tv2Key = 12, stranger = 13;
    exchange(*tv1, tv1Key, *sender, senderKey);
    exchange(*tv2, tv2Key, *sender, senderKey);
    const Bytes message = text("HBQV picture");

    EXPECT_EQ(opened(*tv1, sealed(*sender, message, tv1Key), senderKey).kind, Kind::plain);
    EXPECT_EQ(opened(*tv2, sealed(*sender, message, tv2Key), senderKey).kind, Kind::plain);
    // A single-peer sender serves an unknown address with the newest key.
    EXPECT_EQ(opened(*tv2, sealed(*sender, message, stranger), senderKey).kind, Kind::plain);
    sender->setMultiPeer();
    EXPECT_TRUE(sealed(*sender, message, stranger).empty());
    EXPECT_EQ(opened(*tv1, sealed(*sender, message, tv1Key), senderKey).kind, Kind::plain);
    EXPECT_EQ(opened(*tv1, sealed(*sender, message, tv2Key), senderKey).kind, Kind::noKey);
}

TEST(StreamCipher, CanonicalPassword) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Hello ", "Hello"},
        {"ab-cd-ef-gh-jk-mn", "abcd-efgh-jkmn"},
        {"ABCD EFGH JKMN", "abcd-efgh-jkmn"},
        {"abcd\xE2\x80\x93"
         "efgh\xE2\x80\x93"
         "jkmn",
         "abcd-efgh-jkmn"},
        {"abcd\xE2\x80\x94"
         "efgh\xE2\x80\x90"
         "jkmn",
         "abcd-efgh-jkmn"},
        {"abcdefghjkmn", "abcd-efgh-jkmn"},
        {"\tabcdefghjkmo\n", "abcdefghjkmo"},  // o is not a password letter
        {" abcdefghjkmn2 ", "abcdefghjkmn2"},  // thirteen letters
        {"\xC2\xA0 Secret Word\xE3\x80\x80", "Secret Word"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalPassword(c.in), c.out) << c.in;
}

// The whole exchange over loopback sockets, the way the link and a viewer run it.
TEST(StreamCipher, DatagramsExchangeKeysByThemselvesOverLoopback) {
    FakeClock time;
    const auto senderCipher = cipherWith(4, time.clock());
    const auto viewerCipher = cipherWith(4, time.clock());
    LoopbackSocket sender, viewer;
    const Bytes message = text("HBQ1 five milliseconds of sound");
    std::array<uint8_t, kReceiveBufferSize> buffer{};

    auto receiveInto = [&](LoopbackSocket& socket, sockaddr_in& from) -> ssize_t {
        auto got = socket.receive(1000, &from);
        if (!got) return -1;
        std::copy(got->begin(), got->end(), buffer.begin());
        return ssize_t(got->size());
    };

    // No key yet: the message counts as sent, and a key offer goes out in its place.
    EXPECT_EQ(sendDatagram(sender.fd(), senderCipher.get(), message, viewer.addr()),
              ssize_t(message.size()));
    sockaddr_in from{};
    ssize_t n = receiveInto(viewer, from);
    ASSERT_EQ(n, ssize_t(kKeyOfferSize));
    EXPECT_EQ(openDatagram(viewer.fd(), viewerCipher.get(), buffer, n, &from), 0);
    // Rate-limited: a second message right away sends nothing.
    EXPECT_EQ(sendDatagram(sender.fd(), senderCipher.get(), message, viewer.addr()),
              ssize_t(message.size()));

    // The viewer's answer reaches the sender, which now holds the key.
    n = receiveInto(sender, from);
    ASSERT_EQ(n, ssize_t(kKeyOfferSize));
    EXPECT_EQ(buffer[6], 0);  // the answer asks for no reply
    EXPECT_EQ(openDatagram(sender.fd(), senderCipher.get(), buffer, n, &from), 0);
    EXPECT_EQ(senderCipher->sendTag(), viewerCipher->sendTag());
    EXPECT_FALSE(viewer.receive(50));  // the rate-limited offer never went out

    EXPECT_EQ(sendDatagram(sender.fd(), senderCipher.get(), message, viewer.addr()),
              ssize_t(message.size()));
    n = receiveInto(viewer, from);
    ASSERT_EQ(n, ssize_t(message.size() + kEnvelopeOverhead));
    ASSERT_EQ(openDatagram(viewer.fd(), viewerCipher.get(), buffer, n, &from),
              ssize_t(message.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(message.size())), message);
}

TEST(StreamCipher, StunPassesUnchangedAndUnknownDatagramsStop) {
    const auto c = cipherWith(4);
    LoopbackSocket sender, viewer;
    Bytes stun = {0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    stun.resize(kMinStunSize, 0x77);
    EXPECT_EQ(sendDatagram(sender.fd(), c.get(), stun, viewer.addr()), ssize_t(stun.size()));
    EXPECT_EQ(viewer.receive(), stun);

    std::array<uint8_t, kReceiveBufferSize> buffer{};
    std::copy(stun.begin(), stun.end(), buffer.begin());
    EXPECT_EQ(openDatagram(sender.fd(), c.get(), buffer, ssize_t(stun.size()), &viewer.addr()),
              ssize_t(stun.size()));
    EXPECT_TRUE(std::equal(stun.begin(), stun.end(), buffer.begin()));

    const struct {
        const char* name;
        Bytes datagram;
    } dropped[] = {
        {"three bytes", {'H', 'B', 'Q'}},
        {"unsealed message", text("HBQH\x01\x02\x03\x04\x05\x06\x07")},
        {"short envelope", Bytes{'H', 'B', 'Q', 'E', 0, 0, 0, 1}},
        {"short offer", Bytes{'H', 'B', 'Q', 'K', 1, 2, 1}},
        {"envelope, unknown tag",
         [] {
             Bytes e = {'H', 'B', 'Q', 'E', 9, 9, 9, 9};
             e.resize(60, 0);
             return e;
         }()},
    };
    for (const auto& d : dropped) {
        SCOPED_TRACE(d.name);
        std::copy(d.datagram.begin(), d.datagram.end(), buffer.begin());
        EXPECT_EQ(
            openDatagram(sender.fd(), c.get(), buffer, ssize_t(d.datagram.size()), &viewer.addr()),
            0);
    }
    // Only the unknown tag answers, with a greeting.
    const auto greeting = viewer.receive(200);
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->size(), kKeyOfferSize);
    EXPECT_EQ(viewer.drain(), 0u);
    // A length beyond the buffer is cut to the buffer, never read past it.
    EXPECT_EQ(openDatagram(sender.fd(), c.get(), std::span(buffer).first(8), 5000, nullptr), 0);
    EXPECT_EQ(openDatagram(sender.fd(), nullptr, std::span(buffer).first(8), 5000, nullptr), 8);
    EXPECT_EQ(openDatagram(sender.fd(), c.get(), buffer, -1, nullptr), -1);
}

}  // namespace
}  // namespace quillon
