#pragma once
// The destination secrets in the secret store: items of the service
// "com.brantwell.ferrow.s3". An S3 secret key is kept under its access key;
// the secrets of an rclone remote under RemoteSecrets::account.

#include <optional>
#include <string>
#include <string_view>

#include "platform/SecretStore.hpp"

namespace ferrow::S3Keychain {

inline constexpr std::string_view service = "com.brantwell.ferrow.s3";

std::optional<std::string> get(SecretStore& store, std::string_view account);
// Replaces the account's secret in one step; true when it was stored.
[[nodiscard]] bool set(SecretStore& store, std::string_view account, std::string_view secret);
[[nodiscard]] Result<void> remove(SecretStore& store, std::string_view account);

}  // namespace ferrow::S3Keychain
