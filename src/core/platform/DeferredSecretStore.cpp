/*
 * Forwards secret calls to a store handed over once through settle(). Reads, writes and removals
 * block in wait() until then, with no time limit, so settle() has to be called even when there is
 * no store to give. where() looks at the same locked state without waiting for it.
 */
#include "platform/DeferredSecretStore.hpp"

namespace ferrow {

void DeferredSecretStore::settle(std::shared_ptr<SecretStore> store) {
    {
        std::lock_guard guard(lock_);
        if (settled_) return;
        settled_ = true;
        store_ = std::move(store);
    }
    // Several calls may be waiting, and the lock is already released so they can take it.
    ready_.notify_all();
}

bool DeferredSecretStore::settled() const {
    std::lock_guard guard(lock_);
    return settled_;
}

std::shared_ptr<SecretStore> DeferredSecretStore::wait() {
    std::unique_lock guard(lock_);
    // The condition also covers a settle() that came before this wait, and spurious wake-ups.
    ready_.wait(guard, [this] { return settled_; });
    return store_;
}

std::optional<std::string> DeferredSecretStore::get(std::string_view service, std::string_view account) {
    const std::shared_ptr<SecretStore> store = wait();
    if (!store) return std::nullopt;
    return store->get(service, account);
}

bool DeferredSecretStore::set(std::string_view service, std::string_view account, std::string_view secret) {
    const std::shared_ptr<SecretStore> store = wait();
    return store && store->set(service, account, secret);
}

Result<void> DeferredSecretStore::remove(std::string_view service, std::string_view account) {
    const std::shared_ptr<SecretStore> store = wait();
    if (!store) return Error{0, "no secret store: the application ended before one was found"};
    return store->remove(service, account);
}

SecretPlace DeferredSecretStore::where() const {
    std::lock_guard guard(lock_);
    // A null store still reads as checking after settling.
    if (!settled_ || !store_) return {SecretPlace::Kind::checking, {}};
    return store_->where();
}

SecretPlace DeferredSecretStore::settledPlace() {
    const std::shared_ptr<SecretStore> store = wait();
    return store ? store->where() : SecretPlace{SecretPlace::Kind::checking, {}};
}

}  // namespace ferrow
