/*
 * Keeps a list of callbacks and calls them at each notice. Listening hands back a handle that owns
 * the registration: stopping, destroying or overwriting it takes the callback off the list. The
 * handle does not keep the list alive, so it may outlast the object it came from. Nothing here
 * locks, so calls that share a list must not overlap on different threads.
 */
#include "app/base/Changed.hpp"

#include <utility>
#include <vector>

namespace ferrow {

struct Changed::Listening::Listeners {
    // Starts at 1, so the 0 left in a moved-from handle matches no entry.
    std::uint64_t next = 1;
    // Each listener is shared with the notices under way, so that one
    // stopped during a notice is skipped, not destroyed while it runs.
    struct Entry {
        Listener listener;
        bool active = true;
    };
    std::map<std::uint64_t, std::shared_ptr<Entry>> byID;
};

Changed::Listening& Changed::Listening::operator=(Listening&& other) noexcept {
    if (this != &other) {
        // Ends the registration held so far; otherwise its callback would stay listed with no
        // handle to remove it.
        stop();
        listeners_ = std::move(other.listeners_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

Changed::Listening::~Listening() { stop(); }

void Changed::Listening::stop() {
    if (const auto listeners = listeners_.lock()) {
        if (const auto found = listeners->byID.find(id_); found != listeners->byID.end()) {
            // Erasing only keeps the entry out of later notices; one under way holds its own
            // reference and goes by this flag.
            found->second->active = false;
            listeners->byID.erase(found);
        }
    }
    listeners_.reset();
}

Changed::Changed() : listeners_(std::make_shared<Listening::Listeners>()) {}

Changed::Listening Changed::listen(Listener listener) const {
    const std::uint64_t id = listeners_->next++;
    listeners_->byID.emplace(id, std::make_shared<Listening::Listeners::Entry>(Listening::Listeners::Entry{std::move(listener)}));
    return Listening(listeners_, id);
}

void Changed::notify() const {
    if (listeners_->byID.empty()) return;
    // Callbacks may start or stop listening, which changes the map, so the calls go over a copy.
    // One added during a notice is first called at the next.
    std::vector<std::shared_ptr<Listening::Listeners::Entry>> now;
    now.reserve(listeners_->byID.size());
    for (const auto& [id, listener] : listeners_->byID) now.push_back(listener);
    for (const auto& entry : now)
        if (entry->active && entry->listener) entry->listener();
}

// The returned function holds a plain pointer to this object and must not be called after it is
// gone. An empty `then` comes back empty, so a caller can still test for it.
std::function<void()> Changed::noticing(std::function<void()> then) const {
    if (!then) return then;
    return [this, then = std::move(then)] {
        const auto notice = this->notice();
        then();
    };
}

}  // namespace ferrow
