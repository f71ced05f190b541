#pragma once
// Where the system keeps secrets (S3 secret keys, passwords of rclone
// remotes): never in "prefs.json", a log or a command line. Items are named
// by a service and an account; the secret is text. Two stores implement it:
// the freedesktop Secret Service (the system keyring, "Passwords and Keys")
// and, where none answers, a private file of the support folder; a third
// forwards to whichever of them the launch's search found
// (DeferredSecretStore).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Result.hpp"
#include "platform/SecretPlace.hpp"

namespace ferrow {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret of the item, or none (no item, access refused, any error).
    [[nodiscard]] virtual std::optional<std::string> get(std::string_view service, std::string_view account) = 0;
    // Replaces the item's secret in one step: when storing fails, the old
    // secret stays. True when the new secret was stored.
    [[nodiscard]] virtual bool set(std::string_view service, std::string_view account, std::string_view secret) = 0;
    // Removes the item, if any: an item that is not there is no failure; one
    // that stays (the store could not be rewritten or asked) is.
    [[nodiscard]] virtual Result<void> remove(std::string_view service, std::string_view account) = 0;
    // Where the secrets are kept. Never waits: a store whose own store is
    // still being chosen says Kind::checking.
    [[nodiscard]] virtual SecretPlace where() const = 0;
    // The same once the store is chosen: waits for that, so it may block
    // (for a background thread). A store chosen from the start answers at once.
    [[nodiscard]] virtual SecretPlace settledPlace() { return where(); }
    // The same in words for the pilot.
    [[nodiscard]] std::string place() const { return where().describe(); }
};

// The Secret Service store when one answers on the session bus, otherwise the
// file store "secrets.json" in the support folder.
std::unique_ptr<SecretStore> openSecretStore(const std::filesystem::path& supportFolder);

}  // namespace ferrow
