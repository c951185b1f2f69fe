#pragma once

#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The pairing conversation's derivations and messages, shared by the computer's side and the
// viewer's side (tv-sim): one X25519 exchange gives a pairing key and a four-digit number; a
// number pairing leaves a long-lived trust that later proves both ends without a number.
namespace quillon::Pairing {

inline constexpr size_t kKeySize = 32;
// A frame's JSON is 1 to 65,535 bytes.
inline constexpr uint32_t kMaxMessageBytes = 65535;

using Key = std::array<uint8_t, kKeySize>;
using PublicKey = std::array<uint8_t, kKeySize>;

struct Derived {
    Key key;             // the pairing key of this connection
    std::string number;  // four decimal digits
};

// HKDF(shared, salt A, info macPub ‖ tvPub) and the number cut from HMAC(key, label N).
std::optional<Derived> derive(std::span<const uint8_t> shared, std::span<const uint8_t> macPub,
                              std::span<const uint8_t> tvPub);
// The first four bytes of `code`, big-endian, modulo 10,000, as four digits.
std::string numberFromCode(std::span<const uint8_t, 4> code);
// The trust a number pairing leaves behind: HKDF(key, salt R, info I).
std::optional<Key> trust(const Key& key);
// HMAC under `trustBytes` of label ‖ macPub ‖ tvPub; label is kTVProof or kMacProof.
std::optional<Key> proof(std::span<const uint8_t> trustBytes, std::string_view label,
                         std::span<const uint8_t> macPub, std::span<const uint8_t> tvPub);

// Compact JSON behind its 4-byte big-endian length; nothing for text JSON cannot hold (bytes
// that are not UTF-8) or a message too long to frame.
std::optional<std::vector<uint8_t>> frame(const nlohmann::json& dictionary);
// The JSON of one frame as a dictionary with text keys, or nothing.
std::optional<nlohmann::json> parseMessage(std::span<const uint8_t> body);

// Reads exactly one framed message and calls `completion` with it, or with nothing on an error,
// a short read, a length of 0 or above kMaxMessageBytes (refused before reading further) or JSON
// that is not an object. The completion runs on the socket's executor.
void read(asio::ip::tcp::socket& socket,
          std::function<void(std::optional<nlohmann::json>)> completion);

// The "box": {"password": password} sealed with AES-256-GCM under the pairing key, as
// nonce ‖ ciphertext ‖ tag.
std::optional<std::vector<uint8_t>> sealPassword(const Key& key, const std::string& password);
// The password in a box, or nothing when it does not open or holds no password text.
std::optional<std::string> openPassword(const Key& key, std::span<const uint8_t> box);

// Text of a message's key when it is text.
std::optional<std::string> text(const nlohmann::json& message, const char* name);
// Base64 bytes of a message's key when it is text and decodes.
std::optional<std::vector<uint8_t>> bytes(const nlohmann::json& message, const char* name);

}  // namespace quillon::Pairing
