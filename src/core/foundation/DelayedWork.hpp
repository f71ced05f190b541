#pragma once
// Work to run after a delay, each piece on a named thread of its own that
// this object owns. Destroying it (or stop()) ends every wait at once — work
// still waiting never runs — and waits for work already running to return.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace ferrow {

class DelayedWork {
public:
    explicit DelayedWork(std::string threadName);
    ~DelayedWork();
    DelayedWork(const DelayedWork&) = delete;
    DelayedWork& operator=(const DelayedWork&) = delete;

    // Runs `work` after `delaySeconds` (0 or less: straight away). False when
    // stopped, or when no thread could be had; the work never runs then.
    [[nodiscard]] bool after(double delaySeconds, std::function<void()> work);
    // The same for work that can end early: its token is asked to stop when
    // this object stops.
    [[nodiscard]] bool after(double delaySeconds, std::function<void(std::stop_token)> work);
    // Ends the waits and waits for running work. Called from a piece of this
    // object's own work it returns without waiting for that piece.
    void stop();

private:
    struct Piece {
        std::jthread thread;
        std::shared_ptr<bool> finished;  // guarded by lock_
    };
    void reapFinished();

    std::string name_;
    std::shared_ptr<std::mutex> lock_;
    std::list<Piece> pieces_;
    bool stopped_ = false;
};

}  // namespace ferrow
