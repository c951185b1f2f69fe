/*
 * Builds the credential store: a Secret Service keyring when one is available, otherwise a null
 * keyring, wrapped together with a file store at its default path in FallbackCredentials.
 */
#include "credential_store.h"

#include "fallback_credentials.h"
#include "file_credentials.h"
#include "secret_service_credentials.h"

namespace quillon {

std::unique_ptr<CredentialStore> openCredentialStore() {
    std::unique_ptr<CredentialStore> keyring;
    if (SecretServiceCredentials::available()) keyring = std::make_unique<SecretServiceCredentials>();
    return std::make_unique<FallbackCredentials>(
        std::move(keyring), std::make_unique<FileCredentials>(FileCredentials::defaultPath()));
}

}  // namespace quillon
