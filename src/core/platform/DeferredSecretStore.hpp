#pragma once
// A secret store whose real store is chosen in the background: looking for
// a keyring is a D-Bus round trip that a stuck session bus holds for as long
// as its time-out, so the launch goes on without it. Every call forwards to
// the store the search settles on; a call made before then waits for it, so
// a secret never lands in the private file while a keyring may still answer.
// Calls may come from any thread; the waiting ones belong on a background
// thread. where() never waits: until the store is known it says
// Kind::checking.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/SecretStore.hpp"

namespace ferrow {

class DeferredSecretStore : public SecretStore {
public:
    // Hands over the store the search settled on and wakes every waiting
    // call. None: no store at all (the application is ending before the
    // search answered); every call then fails and stores nothing. Only the
    // first call counts.
    void settle(std::shared_ptr<SecretStore> store);
    // True once settle() was called.
    [[nodiscard]] bool settled() const;

    [[nodiscard]] std::optional<std::string> get(std::string_view service, std::string_view account) override;
    [[nodiscard]] bool set(std::string_view service, std::string_view account, std::string_view secret) override;
    [[nodiscard]] Result<void> remove(std::string_view service, std::string_view account) override;
    [[nodiscard]] SecretPlace where() const override;
    [[nodiscard]] SecretPlace settledPlace() override;

private:
    // The settled store (none without one), after waiting for it.
    std::shared_ptr<SecretStore> wait();

    mutable std::mutex lock_;
    std::condition_variable ready_;
    bool settled_ = false;
    std::shared_ptr<SecretStore> store_;
};

}  // namespace ferrow
