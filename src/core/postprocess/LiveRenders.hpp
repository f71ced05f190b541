#pragma once
// The renders a renderer has running now, so that quitting can stop them
// all. Each renderer keeps one registry for the life of the process; a
// render is in it from just before its child starts until the runner has
// returned (a LiveRenders::Entry held across the run).

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/ProcessRunner.hpp"

namespace ferrow {

class LiveRenders {
public:
    enum class Stop {
        term,         // SIGTERM to each render's process group
        termThenKill  // and SIGKILL to the group 2 s later if it still runs
    };

    // Registers a handle while it lives; the handle runs in its own process
    // group (ProcessOptions::ownProcessGroup).
    class Entry {
    public:
        Entry(LiveRenders& renders, std::shared_ptr<ChildHandle> handle);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        LiveRenders& renders_;
        std::shared_ptr<ChildHandle> handle_;
    };

    // Signals every render running now and returns at once: each render
    // removes its own entry once its child is gone.
    void stopAll(Stop stop);

    std::size_t count() const;

private:
    void add(const std::shared_ptr<ChildHandle>& handle);
    void remove(const std::shared_ptr<ChildHandle>& handle);

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<ChildHandle>> live_;
};

}  // namespace ferrow
