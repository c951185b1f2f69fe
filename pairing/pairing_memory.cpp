#include "pairing_memory.h"

#include "appletv/crypto.h"
#include "base/base64.h"

#include <cstdio>

namespace quillon {

namespace {

constexpr const char* kTrustKind = "pairing-trust";
// Where an older version kept the trust, in clear, beside the name.
constexpr const char* kLegacyTrust = "trust";

CredentialKey trustKey(const std::string& deviceID) { return {kTrustKind, deviceID}; }

std::optional<Pairing::Key> decodeTrust(const std::string& text) {
    const auto bytes = base64Decode(text);
    if (!bytes || bytes->size() != Pairing::kKeySize) return std::nullopt;
    Pairing::Key key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

}  // namespace

std::string newUpperCaseUUID() {
    std::array<uint8_t, 16> bytes{};
    if (!crypto::randomBytes(bytes)) throw std::runtime_error("no random source");
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

PairingMemory::PairingMemory(SettingsStore& settings, CredentialStore& credentials)
    : settings_(settings), credentials_(credentials) {
    moveLegacyTrusts();
}

std::string PairingMemory::myID() {
    if (auto stored = settings_.string(kMyIDKey); stored && !stored->empty()) return *stored;
    std::string id = newUpperCaseUUID();
    settings_.set(kMyIDKey, id);
    return id;
}

// An absent or malformed value counts as empty.
nlohmann::json PairingMemory::known() const {
    auto value = settings_.value(kKnownKey);
    return value.is_object() ? value : nlohmann::json::object();
}

// Each clear trust leaves the settings file only once the credential store has taken it; one
// that does not decode is no trust and goes at once.
void PairingMemory::moveLegacyTrusts() {
    auto all = known();
    bool changed = false;
    for (auto& [id, entry] : all.items()) {
        if (!entry.is_object() || !entry.contains(kLegacyTrust)) continue;
        const auto& legacy = entry[kLegacyTrust];
        const auto decoded = legacy.is_string() ? decodeTrust(legacy.get<std::string>())
                                                : std::nullopt;
        if (decoded && !credentials_.write(trustKey(id), base64Encode(*decoded))) continue;
        entry.erase(kLegacyTrust);
        changed = true;
    }
    if (changed) settings_.set(kKnownKey, all);
}

std::optional<Pairing::Key> PairingMemory::trust(const std::string& deviceID) {
    if (deviceID.empty()) return std::nullopt;
    if (auto stored = credentials_.read(trustKey(deviceID))) return decodeTrust(*stored);
    // A clear trust the store would not take at launch still counts until it can move.
    const auto all = known();
    const auto entry = all.find(deviceID);
    if (entry == all.end() || !entry->is_object()) return std::nullopt;
    const auto legacy = entry->find(kLegacyTrust);
    if (legacy == entry->end() || !legacy->is_string()) return std::nullopt;
    return decodeTrust(legacy->get<std::string>());
}

void PairingMemory::remember(const std::string& deviceID, const std::string& name,
                             const Pairing::Key& trust) {
    if (deviceID.empty()) return;
    auto all = known();
    all[deviceID] = {{"name", name}};
    settings_.set(kKnownKey, all);
    credentials_.write(trustKey(deviceID), base64Encode(trust));
}

void PairingMemory::forget(const std::string& deviceID) {
    auto all = known();
    all.erase(deviceID);
    settings_.set(kKnownKey, all);
    credentials_.remove(trustKey(deviceID));
}

}  // namespace quillon
