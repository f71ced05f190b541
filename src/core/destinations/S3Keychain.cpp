#include "destinations/S3Keychain.hpp"

namespace ferrow::S3Keychain {

std::optional<std::string> get(SecretStore& store, std::string_view account) { return store.get(service, account); }

bool set(SecretStore& store, std::string_view account, std::string_view secret) {
    return store.set(service, account, secret);
}

Result<void> remove(SecretStore& store, std::string_view account) { return store.remove(service, account); }

}  // namespace ferrow::S3Keychain
