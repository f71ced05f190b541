#pragma once
// The small numbers spoken before each running card's announcements
// ("Lane 2, …"), and the display names of the running cards.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ferrow {

class ActiveLanes {
public:
    // The identity of a run: the address of its card session.
    using RunID = const void*;
    // Runs `work` once, `delaySeconds` from now, on some background thread.
    using Scheduler = std::function<void(double delaySeconds, std::function<void()> work)>;

    // How long a lane key keeps its number after its run has left.
    static constexpr double lingerSeconds = 15.0;

    explicit ActiveLanes(Scheduler schedule = defaultScheduler());

    // The table the app gives to every card run.
    static ActiveLanes& shared();

    // Delayed calls on timer threads the process keeps for lane releases.
    static Scheduler defaultScheduler();

    // The run's number: the one it already holds, the one remembered for
    // its lane key, or the lowest number no holder and no key is using.
    int join(RunID run, const std::optional<std::string>& key = std::nullopt);
    // The number of a lane key without joining; remembered for the key.
    int claim(const std::string& key);
    // Removes the run; its key's number is released lingerSeconds later
    // unless another run has joined with that key by then. Returns the
    // number of holders left.
    int leave(RunID run);
    void note(RunID run, const std::string& name);

    std::vector<std::string> activeNames() const;
    std::optional<int> number(RunID run) const;
    int count() const;
    int peak() const;

    // Held by a card run around its card-naming step.
    std::mutex& namingLock() { return namingLock_; }

private:
    struct Holder {
        RunID id;
        int number;
    };
    struct State {
        mutable std::mutex lock;
        std::vector<Holder> holders;
        int peakCount = 0;
        std::map<RunID, std::string> names;
        std::map<std::string, int> keyNumbers;
        std::map<RunID, std::string> idKeys;

        int lowestFree() const;  // under lock
    };

    std::shared_ptr<State> state_;
    Scheduler schedule_;
    std::mutex namingLock_;
};

}  // namespace ferrow
