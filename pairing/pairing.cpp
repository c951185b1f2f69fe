/*
 * Computes the pairing's key material and moves its JSON messages. An X25519 shared secret goes
 * through derive to a per-connection key and a four-digit number; trust turns that key into a
 * lasting secret, and proof signs both public keys under it. Messages are compact JSON behind a
 * 4-byte length: frame builds one, read collects one from a socket asynchronously, and
 * parseMessage, text and bytes pick it apart. sealPassword and openPassword wrap the password
 * under the pairing key.
 */
#include "pairing.h"

#include <asio/read.hpp>

#include "appletv/crypto.h"
#include "appletv/labels.h"
#include "base/base64.h"
#include "base/bytes.h"

#include <memory>

namespace quillon::Pairing {

namespace {

std::span<const uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<Derived> derive(std::span<const uint8_t> shared, std::span<const uint8_t> macPub,
                              std::span<const uint8_t> tvPub) {
    // The info is the computer's public key followed by the box's; both ends must join them in
    // this order or they derive different keys.
    std::vector<uint8_t> info(macPub.begin(), macPub.end());
    info.insert(info.end(), tvPub.begin(), tvPub.end());
    Derived out;
    if (!crypto::hkdfSHA256(shared, asBytes(labels::kPairingKeySalt), info, out.key)) {
        return std::nullopt;
    }
    crypto::Digest code{};
    if (!crypto::hmacSHA256(out.key, asBytes(labels::kPairingNumber), code)) return std::nullopt;
    out.number = numberFromCode(std::span(code).first<4>());
    return out;
}

std::string numberFromCode(std::span<const uint8_t, 4> code) {
    // Example: bytes 00 BC 61 4E read as 12,345,678, and 12,345,678 % 10,000 is 5678; a value of
    // 42 becomes "42", which the next lines pad to "0042".
    const uint32_t value = readU32(code, 0) % 10000;
    std::string digits = std::to_string(value);
    return std::string(4 - digits.size(), '0') + digits;
}

std::optional<Key> trust(const Key& key) {
    Key out{};
    if (!crypto::hkdfSHA256(key, asBytes(labels::kTrustSalt), asBytes(labels::kTrustInfo), out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<Key> proof(std::span<const uint8_t> trustBytes, std::string_view label,
                         std::span<const uint8_t> macPub, std::span<const uint8_t> tvPub) {
    std::vector<uint8_t> message(label.begin(), label.end());
    message.insert(message.end(), macPub.begin(), macPub.end());
    message.insert(message.end(), tvPub.begin(), tvPub.end());
    Key out{};
    if (!crypto::hmacSHA256(trustBytes, message, out)) return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> frame(const nlohmann::json& dictionary) {
    std::string body;
    // dump throws on strings that are not valid UTF-8; that becomes an empty result here.
    try {
        body = dictionary.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // The same bounds read enforces, so nothing framed here is refused by read for its size.
    if (body.empty() || body.size() > kMaxMessageBytes) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(4 + body.size());
    appendU32(out, uint32_t(body.size()));
    appendBytes(out, asBytes(body));
    return out;
}

std::optional<nlohmann::json> parseMessage(std::span<const uint8_t> body) {
    // With exceptions off, bad JSON comes back as a discarded value, which is not an object, so it
    // gives nothing just like valid JSON of any other type.
    auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

void read(asio::ip::tcp::socket& socket,
          std::function<void(std::optional<nlohmann::json>)> completion) {
    // The buffer and the completion travel with the operations; the socket outlives them or
    // closes, which ends them with an error.
    struct Reading {
        std::array<uint8_t, 4> length{};
        std::vector<uint8_t> body;
        std::function<void(std::optional<nlohmann::json>)> completion;
    };
    // Shared so the length bytes, the body and the completion stay alive until the last handler
    // has run.
    auto reading = std::make_shared<Reading>();
    reading->completion = std::move(completion);
    asio::async_read(
        socket, asio::buffer(reading->length),
        [&socket, reading](const asio::error_code& error, size_t got) {
            if (error || got != reading->length.size()) return reading->completion(std::nullopt);
            // The length is checked before the body is sized, so no frame makes this allocate more
            // than kMaxMessageBytes.
            const uint32_t length = readU32(reading->length, 0);
            if (length == 0 || length > kMaxMessageBytes) return reading->completion(std::nullopt);
            reading->body.resize(length);
            asio::async_read(socket, asio::buffer(reading->body),
                             [reading](const asio::error_code& error, size_t got) {
                                 if (error || got != reading->body.size()) {
                                     return reading->completion(std::nullopt);
                                 }
                                 reading->completion(parseMessage(reading->body));
                             });
        });
}

std::optional<std::vector<uint8_t>> sealPassword(const Key& key, const std::string& password) {
    std::string plain;
    try {
        plain = nlohmann::json{{"password", password}}.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // One buffer holds nonce, ciphertext and tag; GCM adds no padding, so the ciphertext written
    // between the two spans is as long as the plain text.
    std::vector<uint8_t> box(crypto::kGCMNonceSize + plain.size() + crypto::kGCMTagSize);
    const auto nonce = std::span(box).first<crypto::kGCMNonceSize>();
    const auto tag = std::span(box).last<crypto::kGCMTagSize>();
    // A fresh random nonce for each box; if none can be drawn, sealing is skipped.
    const bool sealed = crypto::randomBytes(nonce) &&
                        crypto::sealGCM(key, nonce, {}, asBytes(plain),
                                        box.data() + crypto::kGCMNonceSize, tag);
    crypto::wipe({reinterpret_cast<uint8_t*>(plain.data()), plain.size()});
    if (!sealed) return std::nullopt;
    return box;
}

std::optional<std::string> openPassword(const Key& key, std::span<const uint8_t> box) {
    // A box of exactly nonce plus tag has an empty ciphertext, which opens to an empty text that
    // parseMessage rejects.
    if (box.size() < crypto::kGCMNonceSize + crypto::kGCMTagSize) return std::nullopt;
    const auto cipher =
        box.subspan(crypto::kGCMNonceSize, box.size() - crypto::kGCMNonceSize - crypto::kGCMTagSize);
    std::vector<uint8_t> plain(cipher.size());
    if (!crypto::openGCM(key, box.first<crypto::kGCMNonceSize>(), {}, cipher,
                         box.last<crypto::kGCMTagSize>(), plain.data())) {
        return std::nullopt;
    }
    auto message = parseMessage(plain);
    crypto::wipe(plain);
    if (!message) return std::nullopt;
    return text(*message, "password");
}

std::optional<std::string> text(const nlohmann::json& message, const char* name) {
    const auto it = message.find(name);
    // A missing key and a value of another JSON type both give nothing.
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::vector<uint8_t>> bytes(const nlohmann::json& message, const char* name) {
    const auto value = text(message, name);
    if (!value) return std::nullopt;
    return base64Decode(*value);
}

}  // namespace quillon::Pairing
