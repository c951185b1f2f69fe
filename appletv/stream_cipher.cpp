/*
 * Derives pre-shared secrets from the stream password, agrees session keys with peers through
 * X25519 key offers, and seals and opens AES-GCM envelopes with those keys. handleKey turns an
 * offer into a key stored in keys_ under a tag and records the address that offered it. seal picks
 * a key by the peer's recorded tag or, with a single peer, by sendTag_. open finds the key by the
 * envelope's tag, decrypts, and only then checks the replay window and marks the key as proven.
 * All shared tables sit under lock_, while the cryptography runs outside it on a copied key that
 * Wiped erases on every way out.
 */
#include "stream_cipher.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "appletv/appletv_texts.h"
#include "appletv/labels.h"
#include "base/app_error.h"
#include "base/bytes.h"
#include "base/host_time.h"

namespace quillon {

namespace {

// PBKDF2 rounds for derive; changing it changes the secret derived from any given password.
constexpr uint32_t kIterations = 50'000;
constexpr double kGreetingInterval = 0.25;  // seconds between unsolicited offers to one peer

std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// For example, 0.25 s at one nanosecond per tick gives 250,000,000 ticks.
uint64_t ticksFor(double seconds) { return uint64_t(seconds * 1e9 / HostTime::nanosPerTick); }

// Wipes a secret when it goes out of scope, whichever way the function leaves.
template <typename Bytes>
struct Wiped {
    // Value-initialised, so an unused holder only wipes zeroes.
    Bytes bytes{};
    ~Wiped() { crypto::wipe(bytes); }
};

}  // namespace

PeerKey peerKey(const sockaddr_in& addr) {
    return (uint64_t(ntohl(addr.sin_addr.s_addr)) << 16) | ntohs(addr.sin_port);
}

// Only a non-empty password yields a secret, stored under id 2 and made our own; the joined text
// is wiped once derived. With an empty password the map stays empty and the own id is 0.
std::unique_ptr<StreamCipher> StreamCipher::forSender(std::string_view password, Clock now) {
    std::map<uint8_t, Secret> secrets;
    uint8_t own = 0;
    if (!password.empty()) {
        std::string text(labels::kPasswordPrefix);
        text += canonicalPassword(password);
        secrets[kSenderSecretId] = derive(text, kSenderSecretId);
        crypto::wipe({reinterpret_cast<uint8_t*>(text.data()), text.size()});
        own = kSenderSecretId;
    }
    auto cipher = std::make_unique<StreamCipher>(std::move(secrets), own, std::move(now));
    return cipher;
}

StreamCipher::StreamCipher(std::map<uint8_t, Secret> secrets, uint8_t ownSecret, Clock now,
                           std::optional<crypto::X25519KeyPair> keyPair)
    : secrets_(std::move(secrets)),
      ownSecret_(ownSecret),
      now_(now ? std::move(now) : Clock(HostTime::now)) {
    // An injected pair is used as given; if neither exists, construction throws.
    auto pair = keyPair ? std::move(keyPair) : crypto::X25519KeyPair::generate();
    if (!pair) throw AppError(appleTVTexts::kNoStreamKey);
    me_ = std::move(*pair);
    myPublic_ = me_.publicKey();
}

StreamCipher::~StreamCipher() {
    for (auto& [id, secret] : secrets_) crypto::wipe(secret);
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < keys_.size(); ++i) crypto::wipe(keys_[i].second.key);
}

StreamCipher::Secret StreamCipher::derive(std::string_view text, uint8_t id) {
    const std::string digits = std::to_string(id);
    std::string salt(labels::kSecretSalt);
    salt += digits;
    Secret secret{};
    // If PBKDF2 fails, falls back to SHA-256 of the text and the decimal id; for id 2 the digits
    // are "2", and the salt is the label followed by "2".
    if (crypto::pbkdf2SHA256(bytesOf(text), bytesOf(salt), kIterations, secret)) return secret;
    return crypto::sha256(bytesOf(text), bytesOf(digits));
}

uint32_t StreamCipher::tag(std::span<const uint8_t> data) {
    return readU32(crypto::sha256(data), 0);
}

void StreamCipher::writeOffer(uint8_t* out, uint8_t secretId, bool replyWanted) const {
    writeKeyOffer(out, secretId, replyWanted, myPublic_);
}

int StreamCipher::seal(std::span<const uint8_t> data, std::span<uint8_t> out,
                       std::optional<PeerKey> peer) {
    // Messages over kMaxSealedMessage and outputs without room for header and tag are refused with
    // -1 before any key is looked up.
    if (data.size() > kMaxSealedMessage || out.size() < data.size() + kEnvelopeOverhead) return -1;
    Wiped<SessionKey> key;
    uint32_t chosen = 0;
    {
        std::lock_guard guard(lock_);
        std::optional<uint32_t> tag;
        // A peer with its own recorded tag always uses it. Otherwise sendTag_ serves when no peer
        // is given or when there is only one peer; in multi-peer mode an unknown peer gets no key,
        // so 0 is returned.
        if (const uint32_t* own = peer ? peerTags_.find(*peer) : nullptr) {
            tag = *own;
        } else if (!(peer && multiPeer_)) {
            // With a single peer any established key serves it, also under a new address.
            tag = sendTag_;
        }
        const StreamSession* found = tag ? keys_.find(*tag) : nullptr;
        if (!found) return 0;
        // The key is copied so that encryption runs without the lock held; the copy is wiped on
        // return.
        key.bytes = found->key;
        chosen = *tag;
    }
    // Layout: magic in bytes 0 to 3, key tag in 4 to 7, random nonce from 8, ciphertext at the
    // header size, GCM tag last. The first 8 bytes are authenticated data, so a changed magic or
    // tag fails to open.
    putMagic(out.data(), kEnvelopeKind);
    putU32(out.data() + 4, chosen);
    const auto nonce = out.subspan<8, kNonceSize>();
    if (!crypto::randomNonce(nonce)) return -1;
    const auto tagOut = out.subspan(kEnvelopeHeaderSize + data.size()).first<kAuthTagSize>();
    if (!crypto::sealGCM(key.bytes, nonce, out.first(8), data, out.data() + kEnvelopeHeaderSize,
                         tagOut)) {
        return -1;
    }
    return int(data.size() + kEnvelopeOverhead);
}

StreamCipher::Opened StreamCipher::open(std::span<uint8_t> envelope, std::optional<PeerKey> peer) {
    if (envelope.size() < kMinEnvelopeSize) return {Opened::Kind::rejected, 0};
    const uint32_t tag = readU32(envelope, 4);
    Wiped<SessionKey> key;
    {
        std::lock_guard guard(lock_);
        const StreamSession* found = keys_.find(tag);
        // A captured datagram sent from elsewhere must not make that place a peer.
        if (!found || (peer && found->agreedWith && *found->agreedWith != *peer)) {
            return {Opened::Kind::noKey, 0};
        }
        key.bytes = found->key;
    }
    const size_t length = envelope.size() - kEnvelopeOverhead;
    uint8_t* inner = envelope.data() + kEnvelopeHeaderSize;
    // Decrypted in place, then moved down: OpenSSL does not take partly overlapping buffers.
    if (!crypto::openGCM(key.bytes, envelope.subspan<8, kNonceSize>(), envelope.first(8),
                         {inner, length}, envelope.last<kAuthTagSize>(), inner)) {
        return {Opened::Kind::rejected, 0};
    }
    const uint64_t now = now_();
    std::lock_guard guard(lock_);
    // Only after the tag checked out, so forged datagrams cannot fill the window.
    StreamSession* session = keys_.find(tag);
    if (!session || !session->seen.accept(envelope.subspan<8, kNonceSize>())) {
        return {Opened::Kind::rejected, 0};
    }
    session->lastOpened = now;
    std::memmove(envelope.data(), inner, length);
    // A key that just opened a datagram becomes the send key and is recorded as this peer's key.
    sendTag_ = tag;
    noteLocked(peer, tag);
    return {Opened::Kind::plain, length};
}

std::optional<StreamCipher::Answer> StreamCipher::handleKey(std::span<const uint8_t> datagram,
                                                            std::optional<PeerKey> peer) {
    const auto offer = readKeyOffer(datagram);
    if (!offer) return std::nullopt;
    const uint64_t now = now_();
    const auto secret = secrets_.find(offer->secretId);
    if (secret == secrets_.end()) {
        // Tell the peer which secret we use, so a mismatch shows up on its side.
        std::lock_guard guard(lock_);
        // For an unknown secret id we name our own secret, rate-limited by offers_, and never ask
        // for a reply in return.
        if (offer->replyWanted && offers_.allowUnknownSecret(now)) return Answer{ownSecret_, false};
        return std::nullopt;
    }
    if (peer) {
        std::lock_guard guard(lock_);
        // The per-peer offer limit applies only when the sender's address is known.
        if (!offers_.allowOffer(*peer, now)) return std::nullopt;
    }
    if (offer->publicKey == myPublic_) return std::nullopt;  // our own offer reflected back
    Wiped<crypto::X25519Key> shared;
    // The agreed secret is moved into a wiped holder and the original erased; a failed agreement
    // yields no answer.
    if (auto agreed = me_.agree(offer->publicKey)) {
        shared.bytes = *agreed;
        crypto::wipe(*agreed);
    } else {
        return std::nullopt;
    }

    // Both ends order the public keys the same way, so both build the same inputs.
    const bool mineLow = std::lexicographical_compare(
        myPublic_.begin(), myPublic_.end(), offer->publicKey.begin(), offer->publicKey.end());
    const PublicKey& low = mineLow ? myPublic_ : offer->publicKey;
    const PublicKey& high = mineLow ? offer->publicKey : myPublic_;
    // low key, high key, secret id: all 65 bytes give the tag, and the first 64 alone serve as the
    // HKDF salt.
    std::array<uint8_t, 2 * kPublicKeySize + 1> keys{};
    std::copy(low.begin(), low.end(), keys.begin());
    std::copy(high.begin(), high.end(), keys.begin() + kPublicKeySize);
    keys.back() = offer->secretId;

    // The info carries the session label, the secret id and the secret itself, so two ends derive
    // the same key only when they share that secret.
    Wiped<std::array<uint8_t, labels::kSessionInfo.size() + 1 + sizeof(Secret)>> info;
    std::copy(labels::kSessionInfo.begin(), labels::kSessionInfo.end(), info.bytes.begin());
    info.bytes[labels::kSessionInfo.size()] = offer->secretId;
    std::copy(secret->second.begin(), secret->second.end(),
              info.bytes.begin() + labels::kSessionInfo.size() + 1);

    Wiped<SessionKey> key;
    if (!crypto::hkdfSHA256(shared.bytes, std::span(keys).first(2 * kPublicKeySize), info.bytes,
                            key.bytes)) {
        return std::nullopt;
    }
    const uint32_t keyTag = tag(keys);
    {
        std::lock_guard guard(lock_);
        // A key already held under this tag is left untouched, together with its address, its
        // replay window and its last use.
        if (!keys_.find(keyTag)) {
            StreamSession session;
            session.key = key.bytes;
            session.agreedWith = peer;
            keys_.set(keyTag, session);
            crypto::wipe(session.key);
            // Eviction may remove the key just added when all older keys are proven, which the
            // check below detects.
            evictLocked(now);
        }
        if (!keys_.find(keyTag)) return std::nullopt;  // every other key is in use
        // A stranger's new key must not become the one a single paired box is sent under.
        if (!sendTag_ || !provenLocked(*sendTag_, now)) sendTag_ = keyTag;
        noteLocked(peer, keyTag);
    }
    // The answer repeats the offer's secret id.
    if (offer->replyWanted) return Answer{offer->secretId, false};
    return std::nullopt;
}

bool StreamCipher::mayGreet(PeerKey peer) {
    const uint64_t now = now_();
    std::lock_guard guard(lock_);
    if (const uint64_t* last = lastKeySent_.find(peer)) {
        // Unsigned tick difference; a greeting less than 0.25 s after the last one is refused.
        if (now - *last < ticksFor(kGreetingInterval)) return false;
    }
    // The table holds 65 entries, so it is emptied exactly when full and then takes the new peer.
    if (lastKeySent_.size() > kMaxPeerEntries) lastKeySent_.clear();
    lastKeySent_.set(peer, now);
    return true;
}

void StreamCipher::note(std::optional<PeerKey> peer, uint32_t tag) {
    std::lock_guard guard(lock_);
    noteLocked(peer, tag);
}

void StreamCipher::noteLocked(std::optional<PeerKey> peer, uint32_t tag) {
    if (!peer) return;
    if (peerTags_.size() > kMaxPeerEntries) {
        // Forget the peers whose keys are gone or never opened anything, never a proven box.
        const uint64_t now = now_();
        // Walks from the end so that erasing never shifts an entry still to be visited; if every
        // entry is proven the map stays full and the peer goes unrecorded.
        for (size_t i = peerTags_.size(); i-- > 0;) {
            if (!provenLocked(peerTags_[i].second, now)) peerTags_.eraseAt(i);
        }
        if (peerTags_.full()) return;
    }
    peerTags_.set(*peer, tag);
}

bool StreamCipher::provenLocked(uint32_t tag, uint64_t now) {
    const StreamSession* session = keys_.find(tag);
    // Proven means the key opened a datagram at least once and did so within the last 30 seconds.
    return session && session->lastOpened != 0 &&
           now - session->lastOpened <= ticksFor(kProvenLifetime);
}

void StreamCipher::evictLocked(uint64_t now) {
    // Acts only once the ninth slot is in use.
    if (keys_.size() <= kMaxKeys) return;
    // The newest key is the last one; it goes itself when all the others are proven.
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (i + 1 < keys_.size() && provenLocked(keys_[i].first, now)) continue;
        crypto::wipe(keys_[i].second.key);
        keys_.eraseAt(i);
        return;
    }
}

void StreamCipher::setMultiPeer() {
    std::lock_guard guard(lock_);
    multiPeer_ = true;
}

bool StreamCipher::multiPeer() const {
    std::lock_guard guard(lock_);
    return multiPeer_;
}

std::vector<uint32_t> StreamCipher::keyTags() const {
    std::lock_guard guard(lock_);
    std::vector<uint32_t> tags;
    // Copies the tags oldest first.
    for (size_t i = 0; i < keys_.size(); ++i) tags.push_back(keys_[i].first);
    return tags;
}

std::optional<uint32_t> StreamCipher::sendTag() const {
    std::lock_guard guard(lock_);
    return sendTag_;
}

}  // namespace quillon
