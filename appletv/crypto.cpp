/*
 * Wraps OpenSSL 3 EVP calls for X25519 key agreement, SHA-256, HMAC, HKDF, PBKDF2, random bytes
 * and AES-256-GCM. The GCM cipher and the SHA-256 digest are fetched once per process. Each thread
 * keeps one GCM context that sealGCM and openGCM re-key only when the key or direction changes,
 * then re-arm with each call's nonce. Nonces come from a per-thread pool of random bytes refilled
 * in blocks. Each OpenSSL object is held by a unique_ptr with a matching deleter, so early returns
 * free it.
 */
#include "crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstring>

namespace quillon::crypto {

namespace {

// Deleters that let unique_ptr release each OpenSSL object type through its own free function.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MDCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PKeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct KDFFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KDFCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct MDFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Fetched once: an implicit fetch on every call would cost a lookup per datagram.
const EVP_CIPHER* aes256GCM() {
    // A function-local static is initialized once even when threads race; if the fetch fails, the
    // null is kept and every later call returns null.
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    return cipher.get();
}

const EVP_MD* sha256MD() {
    static const std::unique_ptr<EVP_MD, MDFree> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    return md.get();
}

// Binds the cipher in the encrypt direction with no key or nonce, which keyedGCMContext supplies
// later. If setup fails, the context is freed and null is returned.
std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> newGCMContext() {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (ctx && (!aes256GCM() ||
                EVP_CipherInit_ex2(ctx.get(), aes256GCM(), nullptr, nullptr, 1, nullptr) <= 0)) {
        ctx.reset();
    }
    return ctx;
}

// One AES-GCM context per thread, made on its first envelope. Later envelopes reuse it without
// naming the cipher again, which keeps OpenSSL from rebuilding its state: nothing is allocated
// per datagram. The key schedule stays while the key and the direction stay, which is every
// datagram of a stream: only the nonce changes.
EVP_CIPHER_CTX* keyedGCMContext(std::span<const uint8_t, kGCMKeySize> key, bool encrypt) {
    struct State {
        std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx = newGCMContext();
        std::array<uint8_t, kGCMKeySize> key{};
        int direction = -1;  // 1 encrypt, 0 decrypt, -1 no key yet
        ~State() { OPENSSL_cleanse(key.data(), key.size()); }
    };
    thread_local State state;
    // A thread whose context could not be made gets null on every call, so its seals and opens
    // fail.
    if (!state.ctx) return nullptr;
    const int direction = encrypt ? 1 : 0;
    // A constant-time comparison, so the timing does not depend on how much of the cached key
    // matches.
    if (state.direction == direction && CRYPTO_memcmp(state.key.data(), key.data(), key.size()) == 0) {
        return state.ctx.get();
    }
    // The state is marked keyless before re-keying, so if the init below fails, the next call
    // cannot take the old cached key as still loaded.
    state.direction = -1;
    if (EVP_CipherInit_ex2(state.ctx.get(), nullptr, key.data(), nullptr, direction, nullptr) <= 0) {
        return nullptr;
    }
    // The key is cached only after OpenSSL has accepted it.
    std::memcpy(state.key.data(), key.data(), key.size());
    state.direction = direction;
    return state.ctx.get();
}

// OpenSSL takes many lengths as int, so larger spans are refused rather than truncated.
bool fitsInt(size_t n) { return n <= size_t(INT_MAX); }

}  // namespace

void X25519KeyPair::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

// Generates a key, then reads out its raw public half; a public key whose length differs from
// public_ yields nothing.
std::optional<X25519KeyPair> X25519KeyPair::generate() {
    std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) return std::nullopt;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &raw) <= 0) return std::nullopt;
    X25519KeyPair pair;
    // From here pair owns raw, so the failure return below frees it.
    pair.key_.reset(raw);
    // length goes in as the buffer size and comes back as the number of bytes written.
    size_t length = pair.public_.size();
    if (EVP_PKEY_get_raw_public_key(raw, pair.public_.data(), &length) <= 0 ||
        length != pair.public_.size()) {
        return std::nullopt;
    }
    return pair;
}

std::optional<X25519KeyPair> X25519KeyPair::fromPrivate(
    std::span<const uint8_t, kX25519KeySize> bytes) {
    X25519KeyPair pair;
    pair.key_.reset(
        EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, bytes.data(), bytes.size()));
    if (!pair.key_) return std::nullopt;
    size_t length = pair.public_.size();
    if (EVP_PKEY_get_raw_public_key(pair.key_.get(), pair.public_.data(), &length) <= 0 ||
        length != pair.public_.size()) {
        return std::nullopt;
    }
    return pair;
}

std::optional<X25519Key> X25519KeyPair::agree(
    std::span<const uint8_t, kX25519KeySize> peerPublic) const {
    if (!key_) return std::nullopt;
    std::unique_ptr<EVP_PKEY, Free> peer(EVP_PKEY_new_raw_public_key_ex(
        nullptr, "X25519", nullptr, peerPublic.data(), peerPublic.size()));
    if (!peer) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0) {
        return std::nullopt;
    }
    X25519Key shared{};
    size_t length = shared.size();
    // OpenSSL refuses the all-zero secret that a low-order peer key produces.
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) <= 0 || length != shared.size()) {
        // The partly filled buffer is wiped before it goes out of scope.
        wipe(shared);
        return std::nullopt;
    }
    return shared;
}

// The one-piece form hashes data followed by an empty span.
Digest sha256(std::span<const uint8_t> data) { return sha256(data, {}); }

// Both pieces are fed into one digest context, so the result equals SHA-256 of first and second
// joined.
Digest sha256(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    Digest out{};
    std::unique_ptr<EVP_MD_CTX, MDCtxFree> ctx(EVP_MD_CTX_new());
    unsigned length = 0;
    // A digest failure here means OpenSSL itself is broken; the all-zero result then fails every
    // later comparison rather than matching anything.
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), sha256MD(), nullptr) <= 0 ||
        EVP_DigestUpdate(ctx.get(), first.data(), first.size()) <= 0 ||
        EVP_DigestUpdate(ctx.get(), second.data(), second.size()) <= 0 ||
        EVP_DigestFinal_ex(ctx.get(), out.data(), &length) <= 0) {
        out.fill(0);
    }
    return out;
}

bool hmacSHA256(std::span<const uint8_t> key, std::span<const uint8_t> data, Digest& out) {
    // The HMAC implementation is fetched and freed on every call.
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) return false;
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    // A mutable array, because the OSSL_PARAM constructor takes a non-const char pointer.
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    size_t length = 0;
    // The chain stops at the first failing step, and success also needs exactly out.size() bytes
    // written.
    return ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) > 0 &&
           EVP_MAC_update(ctx.get(), data.data(), data.size()) > 0 &&
           EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) > 0 && length == out.size();
}

bool hkdfSHA256(std::span<const uint8_t> inputKey, std::span<const uint8_t> salt,
                std::span<const uint8_t> info, std::span<uint8_t> out) {
    std::unique_ptr<EVP_KDF, KDFFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return false;
    std::unique_ptr<EVP_KDF_CTX, KDFCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return false;
    char digestName[] = "SHA256";
    // OSSL_PARAM wants non-const pointers; OpenSSL only reads these.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(inputKey.data()),
                                          inputKey.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    // One derive call runs extract and then expand with the parameters above, filling out.size()
    // bytes.
    return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) > 0;
}

bool pbkdf2SHA256(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                  uint32_t iterations, std::span<uint8_t> out) {
    // Zero iterations, an iteration count above INT_MAX and any length beyond int are refused
    // before the int casts below.
    if (!fitsInt(password.size()) || !fitsInt(salt.size()) || !fitsInt(out.size()) ||
        iterations == 0 || iterations > uint32_t(INT_MAX)) {
        return false;
    }
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), int(password.size()),
                             salt.data(), int(salt.size()), int(iterations), sha256MD(),
                             int(out.size()), out.data()) == 1;
}

bool randomBytes(std::span<uint8_t> out) {
    // RAND_bytes returns 1 only on success, so any other value is reported as false.
    return fitsInt(out.size()) && RAND_bytes(out.data(), int(out.size())) == 1;
}

bool randomNonce(std::span<uint8_t, kGCMNonceSize> out) {
    struct Pool {
        // 4096 - 4096 % 12 is 4092 bytes, exactly 341 nonces, so no nonce straddles a refill.
        std::array<uint8_t, 4096 - 4096 % kGCMNonceSize> bytes;
        // Starting at full marks the pool as empty, so each thread's first call draws fresh bytes.
        size_t used = sizeof(bytes);
        ~Pool() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    };
    thread_local Pool pool;
    if (pool.used == pool.bytes.size()) {
        // A failed refill leaves used at full, so the next call tries again.
        if (!randomBytes(pool.bytes)) return false;
        pool.used = 0;
    }
    uint8_t* next = pool.bytes.data() + pool.used;
    std::memcpy(out.data(), next, out.size());
    // Each nonce is handed out once; the copy in the pool is wiped.
    OPENSSL_cleanse(next, out.size());
    pool.used += out.size();
    return true;
}

// The context keeps its key, so only the nonce is set here. cipher needs room for plain.size()
// bytes, because GCM output is as long as its input.
bool sealGCM(std::span<const uint8_t, kGCMKeySize> key,
             std::span<const uint8_t, kGCMNonceSize> nonce, std::span<const uint8_t> aad,
             std::span<const uint8_t> plain, uint8_t* cipher, std::span<uint8_t, kGCMTagSize> tag) {
    if (!fitsInt(aad.size()) || !fitsInt(plain.size())) return false;
    EVP_CIPHER_CTX* ctx = keyedGCMContext(key, true);
    if (!ctx) return false;
    int length = 0;
    // GCM's default nonce length is 12 bytes.
    if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) <= 0) return false;
    // Associated data goes in with a null output buffer, so it is authenticated but not encrypted.
    if (!aad.empty() &&
        EVP_EncryptUpdate(ctx, nullptr, &length, aad.data(), int(aad.size())) <= 0) {
        return false;
    }
    int written = 0;
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx, cipher, &written, plain.data(), int(plain.size())) <= 0) {
        return false;
    }
    // GCM writes nothing at final, but the tag is only available after it.
    if (EVP_EncryptFinal_ex(ctx, cipher + written, &length) <= 0) return false;
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(tag.size()), tag.data()) > 0;
}

bool openGCM(std::span<const uint8_t, kGCMKeySize> key,
             std::span<const uint8_t, kGCMNonceSize> nonce, std::span<const uint8_t> aad,
             std::span<const uint8_t> cipher, std::span<const uint8_t, kGCMTagSize> tag,
             uint8_t* plain) {
    if (!fitsInt(aad.size()) || !fitsInt(cipher.size())) return false;
    // The same per-thread context, re-armed for decryption with this nonce.
    EVP_CIPHER_CTX* ctx = keyedGCMContext(key, false);
    if (!ctx) return false;
    int length = 0;
    if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) <= 0) return false;
    if (!aad.empty() &&
        EVP_DecryptUpdate(ctx, nullptr, &length, aad.data(), int(aad.size())) <= 0) {
        return false;
    }
    int written = 0;
    if (!cipher.empty() &&
        EVP_DecryptUpdate(ctx, plain, &written, cipher.data(), int(cipher.size())) <= 0) {
        return false;
    }
    // The tag is only read by OpenSSL; the control call's signature is not const-correct.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, int(tag.size()),
                            const_cast<uint8_t*>(tag.data())) <= 0) {
        return false;
    }
    // The expected tag must be set before final, which compares it and fails on a mismatch. plain
    // has already been written by then.
    return EVP_DecryptFinal_ex(ctx, plain + written, &length) > 0;
}

// OPENSSL_cleanse writes over the bytes in a way the compiler may not drop as a dead store.
void wipe(std::span<uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

}  // namespace quillon::crypto
