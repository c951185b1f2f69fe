/*
 * Checks the crypto layer against published test vectors and round trips. X25519 key pairs are
 * built from fixed private keys or generated fresh, and each pair agrees on a shared secret with a
 * peer's public key. SHA-256, HMAC, HKDF and PBKDF2 each write into caller-sized outputs and
 * report success as a bool. GCM sealing and opening work on caller-owned buffers with a separate
 * tag. The GCM test builds one sealed message, then alters each input in turn to show that opening
 * fails.
 */
#include "appletv/crypto.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "hex.h"

namespace quillon::crypto {
namespace {

TEST(Crypto, X25519MatchesRFC7748) {
    struct Case {
        const char* name;
        const char* scalar;
        const char* peer;  // u-coordinate
        const char* shared;
    };
    // Section 5.2 (first vector) and section 6.1, both directions of the exchange.
    const Case cases[] = {
        {"5.2 vector 1", "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"6.1 Alice", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
        {"6.1 Bob", "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // fromPrivate and agree both return optionals, so each must be checked before use.
        const auto pair = X25519KeyPair::fromPrivate(hex32(c.scalar));
        ASSERT_TRUE(pair);
        // The peer value of the Bob row is Alice's public key, checked at the end of this test, so
        // both 6.1 rows must reach the same secret.
        const auto shared = pair->agree(hex32(c.peer));
        ASSERT_TRUE(shared);
        EXPECT_EQ(toHex(*shared), c.shared);
    }
    // The public keys of section 6.1 follow from the private ones.
    const auto alice = X25519KeyPair::fromPrivate(
        hex32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    ASSERT_TRUE(alice);
    EXPECT_EQ(toHex(alice->publicKey()),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(Crypto, X25519RefusesALowOrderPeerAndAgreesWithAFreshPair) {
    auto a = X25519KeyPair::generate();
    auto b = X25519KeyPair::generate();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->publicKey(), b->publicKey());
    // Each side combines its own private key with the other's public key, and both must get the
    // same secret.
    EXPECT_EQ(a->agree(b->publicKey()), b->agree(a->publicKey()));
    // The point of order one (u = 0) gives the all-zero secret, which must not be used.
    EXPECT_FALSE(a->agree(X25519Key{}));
}

TEST(Crypto, DigestsAndDerivationsMatchPublishedVectors) {
    EXPECT_EQ(toHex(sha256(text("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // sha256 over several parts hashes them as one joined input, so splitting "abc" does not
    // change the digest.
    EXPECT_EQ(toHex(sha256(text("ab"), text("c"))), toHex(sha256(text("abc"))));

    // RFC 4231 test case 1.
    Digest mac{};
    // Twenty bytes of 0x0b as the key; the MAC is written into `mac`.
    ASSERT_TRUE(hmacSHA256(std::vector<uint8_t>(20, 0x0b), text("Hi There"), mac));
    EXPECT_EQ(toHex(mac), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");

    // RFC 5869 test case 1.
    std::vector<uint8_t> okm(42);
    // The output length is taken from the 42-byte vector passed in.
    ASSERT_TRUE(hkdfSHA256(std::vector<uint8_t>(22, 0x0b), fromHex("000102030405060708090a0b0c"),
                           fromHex("f0f1f2f3f4f5f6f7f8f9"), okm));
    EXPECT_EQ(
        toHex(okm),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

    // RFC 7914 section 11.
    std::vector<uint8_t> dk(64);
    // One iteration producing 64 bytes.
    ASSERT_TRUE(pbkdf2SHA256(text("passwd"), text("salt"), 1, dk));
    EXPECT_EQ(toHex(dk),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    // Zero iterations are refused rather than producing output.
    EXPECT_FALSE(pbkdf2SHA256(text("passwd"), text("salt"), 0, dk));
}

TEST(Crypto, GCMRoundTripsAndDetectsEveryTamperedPart) {
    std::array<uint8_t, kGCMKeySize> key{};
    std::array<uint8_t, kGCMNonceSize> nonce{};
    // Random key and nonce: this test checks the round trip and tamper detection, not fixed
    // output.
    ASSERT_TRUE(randomBytes(key));
    ASSERT_TRUE(randomBytes(nonce));
    const std::vector<uint8_t> aad = text("HBQE1234");
    const std::vector<uint8_t> plain = text("a message for the set-top box");
    // The ciphertext is the same length as the plaintext; the tag is returned separately.
    std::vector<uint8_t> sealed(plain.size());
    std::array<uint8_t, kGCMTagSize> tag{};
    ASSERT_TRUE(sealGCM(key, nonce, aad, plain, sealed.data(), tag));
    EXPECT_NE(sealed, plain);

    std::vector<uint8_t> opened(plain.size());
    ASSERT_TRUE(openGCM(key, nonce, aad, sealed, tag, opened.data()));
    EXPECT_EQ(opened, plain);

    struct Tamper {
        const char* name;
        std::vector<uint8_t>* bytes;
        size_t at;
    };
    // Editable copies of every input, so the loop can alter one part at a time.
    auto keyCopy = std::vector<uint8_t>(key.begin(), key.end());
    auto nonceCopy = std::vector<uint8_t>(nonce.begin(), nonce.end());
    auto aadCopy = aad;
    auto sealedCopy = sealed;
    auto tagCopy = std::vector<uint8_t>(tag.begin(), tag.end());
    const Tamper tampers[] = {
        {"key", &keyCopy, 31},          {"nonce", &nonceCopy, 0}, {"aad", &aadCopy, 4},
        {"ciphertext", &sealedCopy, 7}, {"tag", &tagCopy, 15},
    };
    for (const auto& t : tampers) {
        SCOPED_TRACE(t.name);
        (*t.bytes)[t.at] ^= 0x01;
        // Fixed-extent spans over the copies, matching the sizes openGCM takes.
        EXPECT_FALSE(openGCM(
            std::span<const uint8_t, kGCMKeySize>(keyCopy.data(), kGCMKeySize),
            std::span<const uint8_t, kGCMNonceSize>(nonceCopy.data(), kGCMNonceSize), aadCopy,
            sealedCopy, std::span<const uint8_t, kGCMTagSize>(tagCopy.data(), kGCMTagSize),
            opened.data()));
        (*t.bytes)[t.at] ^= 0x01;
    }

    // Sealing in place gives the same bytes as sealing into another buffer.
    std::vector<uint8_t> inPlace = plain;
    std::array<uint8_t, kGCMTagSize> inPlaceTag{};
    // The same buffer serves as input and output, with the same key and nonce, so the bytes and
    // the tag must match the first seal.
    ASSERT_TRUE(sealGCM(key, nonce, aad, inPlace, inPlace.data(), inPlaceTag));
    EXPECT_EQ(inPlace, sealed);
    EXPECT_EQ(inPlaceTag, tag);
}

}  // namespace
}  // namespace quillon::crypto
