#pragma once

#include <string_view>

// Fixed ASCII labels mixed into the stream's and the pairing's key derivations. The viewer side
// uses this same header; changing a byte here cuts every viewer off (the pairing labels: every
// pairing fails, and every stored trust stops proving anything).
namespace quillon::labels {

// Salt prefix of the pre-shared secret's PBKDF2 (followed by the secret id in decimal).
inline constexpr std::string_view kSecretSalt = "quillon-stream-secret-salt-1";
// Start of the HKDF info of a session key (followed by the secret id and the secret).
inline constexpr std::string_view kSessionInfo = "quillon-session-key-1";
// Prefix of the stream password before it is stretched into the pre-shared secret.
inline constexpr std::string_view kPasswordPrefix = "quillon1:";

// Pairing: HKDF salt of the pairing key.
inline constexpr std::string_view kPairingKeySalt = "quillon-pairing-v1";
// Pairing: HMAC message from which the four-digit number is cut.
inline constexpr std::string_view kPairingNumber = "pin";
// Pairing: HKDF salt and info of the long-lived trust.
inline constexpr std::string_view kTrustSalt = "quillon-pairing-trust1";
inline constexpr std::string_view kTrustInfo = "trust";
// Pairing: prefixes of the box's proof and of the computer's proof.
inline constexpr std::string_view kTVProof = "tv";
inline constexpr std::string_view kMacProof = "mac";

static_assert(kSecretSalt.size() == 28);
static_assert(kSessionInfo.size() == 21);
static_assert(kPasswordPrefix.size() == 9);
static_assert(kPairingKeySalt.size() == 18);
static_assert(kPairingNumber.size() == 3);
static_assert(kTrustSalt.size() == 22);
static_assert(kTrustInfo.size() == 5);
static_assert(kTVProof.size() == 2);
static_assert(kMacProof.size() == 3);

}  // namespace quillon::labels
