#include "secret_service_credentials.h"

#include "base/glib_handles.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace quillon {

namespace {

const SecretSchema* credentialSchema() {
    static const SecretSchema schema = {"org.quillon.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"device", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SecretSchemaAttributeType(0)},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, TableUnref>;

// secret_password_free wipes the memory before freeing it.
struct PasswordFree {
    void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// The values point into `key`, which outlives every call below.
AttributesPtr attributes(const CredentialKey& key) {
    AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), gpointer("kind"), gpointer(key.kind.c_str()));
    if (!key.device.empty())
        g_hash_table_insert(table.get(), gpointer("device"), gpointer(key.device.c_str()));
    return table;
}

void report(const char* what, const GErrorPtr& error) {
    // The service's message names the failure, never the secret.
    std::fprintf(stderr, "quillon: Secret Service %s failed (%s)\n", what, error->message);
}

}  // namespace

bool SecretServiceCredentials::available() {
    // A lookup that returns without an error proves a service answers and can search items;
    // without a bus or a service it fails at once with the D-Bus error.
    GError* raw = nullptr;
    PasswordPtr found(secret_password_lookupv_sync(
        credentialSchema(), attributes({"stream-password", ""}).get(), nullptr, &raw));
    GErrorPtr error(raw);
    return !error;
}

std::optional<std::string> SecretServiceCredentials::read(const CredentialKey& key) {
    GError* raw = nullptr;
    PasswordPtr found(
        secret_password_lookupv_sync(credentialSchema(), attributes(key).get(), nullptr, &raw));
    GErrorPtr error(raw);
    if (error) {
        report("lookup", error);
        return std::nullopt;
    }
    if (!found) return std::nullopt;
    return std::string(found.get());
}

bool SecretServiceCredentials::write(const CredentialKey& key, const std::string& secret) {
    // What the keyring window lists: "Quillon stream password", "Quillon pairing trust for <id>".
    std::string label = "Quillon " + key.kind;
    std::replace(label.begin(), label.end(), '-', ' ');
    if (!key.device.empty()) label += " for " + key.device;
    GError* raw = nullptr;
    secret_password_storev_sync(credentialSchema(), attributes(key).get(),
                                collection_.c_str(), label.c_str(), secret.c_str(), nullptr,
                                &raw);
    GErrorPtr error(raw);
    if (error) report("store", error);
    return !error;
}

bool SecretServiceCredentials::remove(const CredentialKey& key) {
    GError* raw = nullptr;
    secret_password_clearv_sync(credentialSchema(), attributes(key).get(), nullptr, &raw);
    GErrorPtr error(raw);
    if (error) report("clear", error);
    return !error;
}

}  // namespace quillon
