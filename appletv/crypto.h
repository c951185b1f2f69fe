#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// The primitives the stream's cipher is built from, over OpenSSL 3 (EVP). Outputs go into
// caller-provided fixed buffers; failures are reported, never thrown.
namespace quillon::crypto {

inline constexpr size_t kX25519KeySize = 32;
inline constexpr size_t kSHA256Size = 32;
inline constexpr size_t kGCMKeySize = 32;
inline constexpr size_t kGCMNonceSize = 12;
inline constexpr size_t kGCMTagSize = 16;

using Digest = std::array<uint8_t, kSHA256Size>;
using X25519Key = std::array<uint8_t, kX25519KeySize>;

// An X25519 private key held by OpenSSL; the raw private bytes never leave it.
class X25519KeyPair {
  public:
    // A fresh key pair from the system's random source; nothing if OpenSSL fails.
    static std::optional<X25519KeyPair> generate();
    // A key pair from known private bytes (for published test vectors).
    static std::optional<X25519KeyPair> fromPrivate(std::span<const uint8_t, kX25519KeySize> bytes);

    const X25519Key& publicKey() const { return public_; }
    // The shared secret with `peerPublic`; nothing for a malformed key or a failed agreement
    // (including the all-zero result of a low-order peer key).
    std::optional<X25519Key> agree(std::span<const uint8_t, kX25519KeySize> peerPublic) const;

  private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
    X25519Key public_{};
};

Digest sha256(std::span<const uint8_t> data);
// SHA-256 of two pieces, without joining them first.
Digest sha256(std::span<const uint8_t> first, std::span<const uint8_t> second);

bool hmacSHA256(std::span<const uint8_t> key, std::span<const uint8_t> data, Digest& out);

// HKDF with SHA-256 (RFC 5869), extract and expand; `out` at most 255 * 32 bytes.
bool hkdfSHA256(std::span<const uint8_t> inputKey, std::span<const uint8_t> salt,
                std::span<const uint8_t> info, std::span<uint8_t> out);

bool pbkdf2SHA256(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                  uint32_t iterations, std::span<uint8_t> out);

// Fills `out` from the system's cryptographic random source.
bool randomBytes(std::span<uint8_t> out);

// A fresh random nonce for sealing, from the same source drawn a few kilobytes at a time per
// thread: one call of the random source costs more than sealing a datagram.
bool randomNonce(std::span<uint8_t, kGCMNonceSize> out);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. `plain` and `cipher` may be the same bytes.
bool sealGCM(std::span<const uint8_t, kGCMKeySize> key,
             std::span<const uint8_t, kGCMNonceSize> nonce, std::span<const uint8_t> aad,
             std::span<const uint8_t> plain, uint8_t* cipher, std::span<uint8_t, kGCMTagSize> tag);
// False when the tag does not authenticate; `plain` then holds nothing meaningful.
bool openGCM(std::span<const uint8_t, kGCMKeySize> key,
             std::span<const uint8_t, kGCMNonceSize> nonce, std::span<const uint8_t> aad,
             std::span<const uint8_t> cipher, std::span<const uint8_t, kGCMTagSize> tag,
             uint8_t* plain);

// Overwrites secret bytes so they do not linger in freed or reused memory.
void wipe(std::span<uint8_t> bytes);

}  // namespace quillon::crypto
