/*
 * Keeps destination secrets under one service name and forbids core dumps once this process holds
 * a secret.
 */
#include "destinations/S3Keychain.hpp"

#include "platform/CoreDumps.hpp"

namespace ferrow::S3Keychain {

std::optional<std::string> get(SecretStore& store, std::string_view account) {
    std::optional<std::string> secret = store.get(service, account);
    if (secret) CoreDumps::forbid();
    return secret;
}

bool set(SecretStore& store, std::string_view account, std::string_view secret) {
    // Comes before the store is asked, so it holds even when storing fails.
    CoreDumps::forbid();
    return store.set(service, account, secret);
}

Result<void> remove(SecretStore& store, std::string_view account) { return store.remove(service, account); }

}  // namespace ferrow::S3Keychain
