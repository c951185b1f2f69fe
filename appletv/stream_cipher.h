#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appletv/crypto.h"
#include "appletv/datagram_format.h"
#include "appletv/offer_limiter.h"
#include "appletv/replay_window.h"
#include "appletv/small_map.h"

namespace quillon {

// One number per IPv4 address and port.
using PeerKey = uint64_t;
PeerKey peerKey(const sockaddr_in& addr);

// One session key and what it has done.
struct StreamSession {
    std::array<uint8_t, 32> key{};
    std::optional<PeerKey> agreedWith;  // the address that offered or answered it
    uint64_t lastOpened = 0;            // host ticks; 0 = never opened a datagram
    ReplayWindow seen;
};

// Protects the set-top-box stream: pre-shared secrets from the stream password, an X25519 key
// exchange by clear key offers, and AES-256-GCM envelopes around every message.
class StreamCipher {
  public:
    using Secret = std::array<uint8_t, 32>;
    using SessionKey = std::array<uint8_t, 32>;
    using Clock = std::function<uint64_t()>;  // host ticks

    // The one secret id the sender holds, derived from the stream password.
    static constexpr uint8_t kSenderSecretId = 2;
    static constexpr size_t kMaxKeys = 8;
    static constexpr size_t kMaxPeerEntries = 64;
    // How long a key that opened a datagram from its box stays safe from eviction.
    static constexpr double kProvenLifetime = 30.0;  // seconds since it last opened one

    struct Opened {
        enum class Kind { plain, noKey, rejected };
        Kind kind = Kind::rejected;
        size_t length = 0;  // of the inner message, for `plain`
    };

    // What to answer a key offer with.
    struct Answer {
        uint8_t secretId = 0;
        bool replyWanted = false;
    };

    // An empty password gives a cipher without secrets: it answers offers but never holds a key.
    // Throws AppError only if the system cannot make a key pair.
    static std::unique_ptr<StreamCipher> forSender(std::string_view password, Clock now = {});

    // `now` defaults to the host clock; `keyPair` to a fresh one (a fixed one gives tests known
    // answers).
    StreamCipher(std::map<uint8_t, Secret> secrets, uint8_t ownSecret, Clock now = {},
                 std::optional<crypto::X25519KeyPair> keyPair = std::nullopt);
    ~StreamCipher();
    StreamCipher(const StreamCipher&) = delete;
    StreamCipher& operator=(const StreamCipher&) = delete;

    // PBKDF2-HMAC-SHA-256 of `text`, salted with the secret label and `id` in decimal.
    static Secret derive(std::string_view text, uint8_t id);
    // The first four bytes of SHA-256(data), big-endian.
    static uint32_t tag(std::span<const uint8_t> data);

    // Seals `data` into `out` (at least data.size() + 36 bytes). Returns the envelope's length,
    // 0 when no key applies to `peer`, -1 when encryption fails or `out` is too small.
    int seal(std::span<const uint8_t> data, std::span<uint8_t> out, std::optional<PeerKey> peer);
    // Opens the envelope in buffer[0, length); on `plain` the inner message is at the start of
    // `buffer`. A key agreed with one address opens nothing from another (`noKey`, so a box
    // that moved is greeted and offers a new key), and an envelope is opened only once.
    Opened open(std::span<uint8_t> envelope, std::optional<PeerKey> peer);
    // Takes a clear key offer; derives and stores a session key when it can.
    std::optional<Answer> handleKey(std::span<const uint8_t> offer, std::optional<PeerKey> peer);
    // Whether an unsolicited key offer may go to `peer` now (at most one per 0.25 s).
    bool mayGreet(PeerKey peer);
    void note(std::optional<PeerKey> peer, uint32_t tag);

    // Set by the sender once it holds a second peer; never cleared.
    void setMultiPeer();
    bool multiPeer() const;

    const PublicKey& myPublic() const { return myPublic_; }
    uint8_t ownSecret() const { return ownSecret_; }
    // Our key offer: "HBQK", 1, `secretId`, reply wanted, our public key (39 bytes).
    void writeOffer(uint8_t* out, uint8_t secretId, bool replyWanted) const;

    // For tests and the viewer side: the tags currently held, oldest first.
    std::vector<uint32_t> keyTags() const;
    std::optional<uint32_t> sendTag() const;

  private:
    crypto::X25519KeyPair me_;
    PublicKey myPublic_{};
    std::map<uint8_t, Secret> secrets_;  // never changes after creation; read without the lock
    const uint8_t ownSecret_;
    const Clock now_;

    mutable std::mutex lock_;
    // Session keys by tag, oldest first: `keys` and `keyOrder` in one table. The ninth slot
    // holds a new key for the moment before one is evicted.
    SmallMap<uint32_t, StreamSession, kMaxKeys + 1> keys_;
    OfferLimiter offers_;
    std::optional<uint32_t> sendTag_;
    // Emptied before a write once they hold more than 64 entries.
    SmallMap<PeerKey, uint32_t, kMaxPeerEntries + 1> peerTags_;
    SmallMap<PeerKey, uint64_t, kMaxPeerEntries + 1> lastKeySent_;
    bool multiPeer_ = false;

    void noteLocked(std::optional<PeerKey> peer, uint32_t tag);
    bool provenLocked(uint32_t tag, uint64_t now);
    // Makes room after a new key: the oldest key that has not proven itself goes.
    void evictLocked(uint64_t now);
};

// Normalises a typed stream password: "ABCD efgh-JKMN" becomes "abcd-efgh-jkmn"; anything that
// is not twelve password letters is only trimmed.
std::string canonicalPassword(std::string_view text);

// The largest inner message `sendDatagram` seals: the largest audio packet we form.
inline constexpr size_t kMaxSealedMessage = kAudioPacketBufferSize;

// Seals `data` for the peer at `to` into `out`. Returns the envelope's length; 0 when no key
// applies to that peer yet (the message is dropped and, at most every 0.25 s, a key offer goes to
// it instead); -1 when sealing fails.
int sealFor(int socket, StreamCipher& cipher, std::span<const uint8_t> data, std::span<uint8_t> out,
            const sockaddr_in& to);

// Sends one message to one peer: sealed when there is a cipher, a key offer instead when no key
// applies yet (then the message counts as sent). Returns data.size() when it went out, else the
// send call's result (-1 with errno set) or -1 when sealing failed.
ssize_t sendDatagram(int socket, StreamCipher* cipher, std::span<const uint8_t> data,
                     const sockaddr_in& to);

// Applies the cipher to one received datagram of `length` bytes at the start of `buffer`.
// Returns the length of the message now at the start of `buffer` for dispatch, or 0 when
// nothing goes on (key offers, rejected or unknown datagrams), or `length` itself when it is
// not positive. Never reads past buffer.size().
ssize_t openDatagram(int socket, StreamCipher* cipher, std::span<uint8_t> buffer, ssize_t length,
                     const sockaddr_in* from);

}  // namespace quillon
