/*
 * Keeps secrets in the desktop's keyring through libsecret, with a file store as the fallback when
 * no Secret Service answers. An item is identified by its service and account attributes, so
 * lookup, storing and removal must all pass the same schema and the same two names. The calls are
 * synchronous and block until the service replies.
 */
#include "platform/SecretServiceStore.hpp"

#include <libsecret/secret.h>

#include "platform/FileSecretStore.hpp"

namespace ferrow {

namespace {

// The schema is static so that the returned pointer stays valid. Its name takes part in matching,
// because the flags do not switch that off: changing it would make items that are already stored
// impossible to find. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "com.brantwell.ferrow.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kSchema;
}

// Frees a GError on leaving scope and hands out its message.
struct ErrorBox {
    GError* error = nullptr;
    ~ErrorBox() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

}  // namespace

// On failure returns null and, if `why` is given, puts the reason there.
std::unique_ptr<SecretServiceStore> SecretServiceStore::open(std::string* why) {
    ErrorBox box;
    // Opening a session is a round trip to the service itself, so a bus
    // without a Secret Service fails here, not at the first secret.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &box.error);
    if (!service) {
        if (why) *why = box.text();
        return nullptr;
    }
    // The reference was needed just for the probe; the password functions below take no service
    // object.
    g_object_unref(service);
    return std::unique_ptr<SecretServiceStore>(new SecretServiceStore());
}

// A missing item and a failed lookup both give none, so the caller cannot tell them apart.
std::optional<std::string> SecretServiceStore::get(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    ErrorBox box;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &box.error, "service", s.c_str(), "account",
                                                a.c_str(), nullptr);
    if (!secret) return std::nullopt;
    std::string out(secret);
    secret_password_free(secret);
    return out;
}

bool SecretServiceStore::set(std::string_view service, std::string_view account, std::string_view secret) {
    // The views need not end in a zero byte, which the C functions require, hence the copies.
    // Storing under a service and account already present replaces that item's secret.
    const std::string s(service), a(account), value(secret);
    const std::string label = "Ferrow (" + s + ", " + a + ")";
    ErrorBox box;
    return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                      &box.error, "service", s.c_str(), "account", a.c_str(), nullptr) != FALSE;
}

Result<void> SecretServiceStore::remove(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    ErrorBox box;
    // FALSE without an error: there was no such item.
    if (!secret_password_clear_sync(schema(), nullptr, &box.error, "service", s.c_str(), "account", a.c_str(),
                                    nullptr) &&
        box.error) {
        return Error{0, box.text()};
    }
    return {};
}

// A failed open() leads straight to the file store, and its reason is not passed on. Nothing is
// copied between the two stores here.
std::unique_ptr<SecretStore> openSecretStore(const std::filesystem::path& supportFolder) {
    if (auto keyring = SecretServiceStore::open()) return keyring;
    return std::make_unique<FileSecretStore>(supportFolder / "secrets.json");
}

}  // namespace ferrow
