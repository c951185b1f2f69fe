#include "apple_tv_password.h"

#include "appletv/apple_tv_link.h"

namespace quillon {

namespace {
const CredentialKey kStreamPassword{"stream-password", ""};
constexpr const char* kLegacyKey = "appleTVPassword";
}  // namespace

std::string savedAppleTVPassword(CredentialStore& credentials, SettingsStore& settings) {
    if (auto stored = credentials.read(kStreamPassword); stored && !stored->empty()) return *stored;
    if (auto legacy = settings.string(kLegacyKey); legacy && !legacy->empty()) {
        // Only leave the settings file once the secret is safe in the store.
        if (credentials.write(kStreamPassword, *legacy)) settings.remove(kLegacyKey);
        return *legacy;
    }
    std::string fresh = AppleTVLink::newPassword();
    credentials.write(kStreamPassword, fresh);
    return fresh;
}

}  // namespace quillon
