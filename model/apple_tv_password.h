#pragma once

#include "base/credential_store.h"
#include "base/settings_store.h"

#include <string>

namespace quillon {

// The stream password the set-top-box link is made with, the same from launch to launch: the
// one in the credential store; else one left in the settings by an older version, moved into the
// credential store; else a new one, stored at once.
std::string savedAppleTVPassword(CredentialStore& credentials, SettingsStore& settings);

}  // namespace quillon
