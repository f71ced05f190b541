#pragma once
// Secrets in the freedesktop Secret Service through libsecret: generic items
// of the default collection (the login keyring) with the attributes
// "service" and "account". Storing replaces an item in one step.

#include <memory>

#include "platform/SecretStore.hpp"

namespace ferrow {

class SecretServiceStore : public SecretStore {
public:
    // The store when a Secret Service answers on the session bus; none
    // otherwise (no bus, no service), with the reason in `why`.
    static std::unique_ptr<SecretServiceStore> open(std::string* why = nullptr);

    [[nodiscard]] std::optional<std::string> get(std::string_view service, std::string_view account) override;
    [[nodiscard]] bool set(std::string_view service, std::string_view account, std::string_view secret) override;
    Result<void> remove(std::string_view service, std::string_view account) override;
    SecretPlace where() const override { return {SecretPlace::Kind::keyring, {}}; }

private:
    SecretServiceStore() = default;
};

}  // namespace ferrow
