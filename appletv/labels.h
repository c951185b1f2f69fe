#pragma once

#include <string_view>

// Fixed ASCII labels mixed into the stream's key derivations. The viewer side uses this same
// header; changing a byte here cuts every viewer off.
namespace quillon::labels {

// Salt prefix of the pre-shared secret's PBKDF2 (followed by the secret id in decimal).
inline constexpr std::string_view kSecretSalt = "quillon-stream-secret-salt-1";
// Start of the HKDF info of a session key (followed by the secret id and the secret).
inline constexpr std::string_view kSessionInfo = "quillon-session-key-1";
// Prefix of the stream password before it is stretched into the pre-shared secret.
inline constexpr std::string_view kPasswordPrefix = "quillon1:";

static_assert(kSecretSalt.size() == 28);
static_assert(kSessionInfo.size() == 21);
static_assert(kPasswordPrefix.size() == 9);

}  // namespace quillon::labels
