#pragma once
// Secrets in one JSON file, {"service": {"account": "secret"}}, readable by
// its owner only (mode 0600, also when an earlier file was wider), replaced
// atomically under the file's lock. For sessions without a Secret Service
// (a bare session, CI) and sandboxes.

#include <filesystem>

#include "platform/SecretStore.hpp"

namespace ferrow {

class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& file() const { return file_; }

    [[nodiscard]] std::optional<std::string> get(std::string_view service, std::string_view account) override;
    [[nodiscard]] bool set(std::string_view service, std::string_view account, std::string_view secret) override;
    Result<void> remove(std::string_view service, std::string_view account) override;
    SecretPlace where() const override { return {SecretPlace::Kind::privateFile, file_}; }

private:
    // Creates the file empty (mode 0600) when missing and narrows a wider
    // mode; false when that failed.
    [[nodiscard]] bool prepare() const;

    std::filesystem::path file_;
};

}  // namespace ferrow
