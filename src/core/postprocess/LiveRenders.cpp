/*
 * Keeps the handles of running renders in a mutex-guarded list: an Entry adds its handle when
 * built and takes it out when destroyed, while stopAll signals a copy of the list.
 */
#include "postprocess/LiveRenders.hpp"

#include <algorithm>

namespace ferrow {

LiveRenders::Entry::Entry(LiveRenders& renders, std::shared_ptr<ChildHandle> handle)
    : renders_(renders), handle_(std::move(handle)) {
    renders_.add(handle_);
}

LiveRenders::Entry::~Entry() { renders_.remove(handle_); }

void LiveRenders::add(const std::shared_ptr<ChildHandle>& handle) {
    // A null handle is not listed, so stopAll can call through each pointer unchecked.
    if (!handle) return;
    std::lock_guard<std::mutex> guard(lock_);
    live_.push_back(handle);
}

void LiveRenders::remove(const std::shared_ptr<ChildHandle>& handle) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = std::find(live_.begin(), live_.end(), handle);
    // Erases one occurrence, so a handle held by two entries stays listed until both are gone.
    if (found != live_.end()) live_.erase(found);
}

std::size_t LiveRenders::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return live_.size();
}

void LiveRenders::stopAll(Stop stop) {
    // The registry's lock is let go before any handle's own lock is taken.
    std::vector<std::shared_ptr<ChildHandle>> running;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The copied shared pointers keep each handle alive even if its entry goes meanwhile.
        running = live_;
    }
    for (const auto& handle : running) {
        if (stop == Stop::termThenKill) {
            handle->terminateGroupThenKill();
        } else {
            handle->terminateGroup();
        }
    }
}

}  // namespace ferrow
