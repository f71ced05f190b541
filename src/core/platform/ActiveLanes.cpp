/*
 * Gives each run a small number and ties that number to a lane key, so runs with the same key
 * share it and one that returns soon gets it back. join and claim draw on one pool of numbers;
 * leave drops the run at once but frees its key's number through a delayed call. Everything sits
 * in one State behind a single non-recursive mutex, which the methods take themselves, so none of
 * them may be called with it held.
 */
#include "platform/ActiveLanes.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "foundation/DelayedWork.hpp"

namespace ferrow {

ActiveLanes::ActiveLanes(Scheduler schedule)
    : state_(std::make_shared<State>()), schedule_(std::move(schedule)) {}

ActiveLanes& ActiveLanes::shared() {
    // Never deleted, so no destructor pulls the table from under threads still running at exit.
    static ActiveLanes* table = new ActiveLanes();  // lives as long as the process
    return *table;
}

ActiveLanes::Scheduler ActiveLanes::defaultScheduler() {
    // The shared table lives as long as the process, and so do its timers.
    static DelayedWork* timers = new DelayedWork("lane-release");
    return [](double delaySeconds, std::function<void()> work) {
        if (!timers->after(delaySeconds, work)) work();  // no thread to be had: release now
    };
}

// The lowest positive number that neither a holder nor a remembered key is
// using. (Counting the used numbers and adding one could hand out a number
// that is still in use.)
int ActiveLanes::State::lowestFree() const {
    // With holders on 1 and 3 and a remembered key on 2 the answer is 4; without that key it is 2.
    std::set<int> used;
    for (const auto& h : holders) used.insert(h.number);
    for (const auto& [key, n] : keyNumbers) used.insert(n);
    int candidate = 1;
    while (used.count(candidate)) ++candidate;
    return candidate;
}

int ActiveLanes::join(RunID run, const std::optional<std::string>& key) {
    std::lock_guard<std::mutex> g(state_->lock);
    // A second join changes nothing: the run keeps its number even if another key is passed.
    for (const auto& h : state_->holders) {
        if (h.id == run) return h.number;
    }
    int n;
    if (key) {
        auto it = state_->keyNumbers.find(*key);
        if (it != state_->keyNumbers.end()) {
            n = it->second;
        } else {
            n = state_->lowestFree();
            state_->keyNumbers[*key] = n;
        }
        // leave looks the key up here, and the delayed release checks here whether a run still has
        // it.
        state_->idKeys[run] = *key;
    } else {
        n = state_->lowestFree();
    }
    state_->holders.push_back(Holder{run, n});
    state_->peakCount = std::max(state_->peakCount, static_cast<int>(state_->holders.size()));
    return n;
}

int ActiveLanes::claim(const std::string& key) {
    std::lock_guard<std::mutex> g(state_->lock);
    // Adds no holder, so count and peak stay as they are; a later join with this key takes the
    // same number.
    auto it = state_->keyNumbers.find(key);
    if (it != state_->keyNumbers.end()) return it->second;
    int n = state_->lowestFree();
    state_->keyNumbers[key] = n;
    return n;
}

int ActiveLanes::leave(RunID run) {
    std::optional<std::string> key;
    int remaining;
    {
        // The lock ends with this block because the scheduler may run the release at once on this
        // thread, and the release takes the same lock.
        std::lock_guard<std::mutex> g(state_->lock);
        auto& hs = state_->holders;
        hs.erase(std::remove_if(hs.begin(), hs.end(), [run](const Holder& h) { return h.id == run; }), hs.end());
        state_->names.erase(run);
        if (auto it = state_->idKeys.find(run); it != state_->idKeys.end()) {
            key = it->second;
            state_->idKeys.erase(it);
        }
        // The peak covers one stretch of overlapping runs and starts over when the last one
        // leaves.
        if (hs.empty()) state_->peakCount = 0;
        remaining = static_cast<int>(hs.size());
    }
    if (key && schedule_) {
        // A weak pointer lets a table be destroyed while a release is pending; the late call then
        // does nothing.
        std::weak_ptr<State> weak = state_;
        schedule_(lingerSeconds, [weak, key = *key] {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard<std::mutex> g(state->lock);
            for (const auto& [id, k] : state->idKeys) {
                if (k == key) return;  // a new run of the same card holds it
            }
            state->keyNumbers.erase(key);
        });
    }
    return remaining;
}

void ActiveLanes::note(RunID run, const std::string& name) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->names[run] = name;
}

std::vector<std::string> ActiveLanes::activeNames() const {
    std::lock_guard<std::mutex> g(state_->lock);
    std::vector<std::string> out;
    // Names come in joining order; a holder with no noted name is left out.
    for (const auto& h : state_->holders) {
        if (auto it = state_->names.find(h.id); it != state_->names.end()) out.push_back(it->second);
    }
    return out;
}

std::optional<int> ActiveLanes::number(RunID run) const {
    std::lock_guard<std::mutex> g(state_->lock);
    for (const auto& h : state_->holders) {
        if (h.id == run) return h.number;
    }
    return std::nullopt;
}

int ActiveLanes::count() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return static_cast<int>(state_->holders.size());
}

int ActiveLanes::peak() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->peakCount;
}

}  // namespace ferrow
