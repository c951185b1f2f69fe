#include "credential_store.h"

#include "file_credentials.h"
#include "secret_service_credentials.h"

namespace quillon {

OpenedCredentialStore openCredentialStore() {
    if (SecretServiceCredentials::available())
        return {std::make_unique<SecretServiceCredentials>(), false};
    return {std::make_unique<FileCredentials>(FileCredentials::defaultPath()), true};
}

}  // namespace quillon
