#include "foundation/DelayedWork.hpp"

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <system_error>

#include "foundation/ThreadName.hpp"
#include "foundation/ThreadReaper.hpp"

namespace ferrow {

DelayedWork::DelayedWork(std::string threadName)
    : name_(std::move(threadName)), lock_(std::make_shared<std::mutex>()) {}

DelayedWork::~DelayedWork() { stop(); }

void DelayedWork::reapFinished() {
    // Under lock_: a finished piece's thread has returned from its body, so
    // joining it is quick.
    for (auto it = pieces_.begin(); it != pieces_.end();) {
        if (*it->finished) {
            if (it->thread.get_id() != std::this_thread::get_id()) it->thread.join();
            else ThreadReaper::adopt(std::move(it->thread));  // our own caller: it is returning
            it = pieces_.erase(it);
        } else {
            ++it;
        }
    }
}

bool DelayedWork::after(double delaySeconds, std::function<void()> work) {
    return after(delaySeconds, [work = std::move(work)](std::stop_token) { work(); });
}

bool DelayedWork::after(double delaySeconds, std::function<void(std::stop_token)> work) {
    std::lock_guard<std::mutex> guard(*lock_);
    if (stopped_) return false;
    reapFinished();
    auto finished = std::make_shared<bool>(false);
    try {
        // The thread holds the lock and flag, not this object, so that it may
        // outlive an owner that let go of it from inside its own work.
        std::jthread thread([name = name_, delaySeconds, work = std::move(work), finished,
                             lock = lock_](std::stop_token stop) {
            setCurrentThreadName(name);
            if (delaySeconds > 0) {
                std::mutex waitLock;
                std::condition_variable_any wake;
                std::unique_lock<std::mutex> waiting(waitLock);
                wake.wait_for(waiting, stop, std::chrono::duration<double>(delaySeconds), [] { return false; });
            }
            if (!stop.stop_requested()) work(stop);
            std::lock_guard<std::mutex> done(*lock);
            *finished = true;
        });
        pieces_.push_back(Piece{std::move(thread), std::move(finished)});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void DelayedWork::stop() {
    std::list<Piece> pieces;
    {
        std::lock_guard<std::mutex> guard(*lock_);
        stopped_ = true;
        pieces.swap(pieces_);
    }
    for (Piece& piece : pieces) piece.thread.request_stop();
    for (Piece& piece : pieces) {
        if (piece.thread.get_id() == std::this_thread::get_id()) {
            // The owner is being let go from inside this very piece of work:
            // the thread cannot wait for itself, and touches nothing of this
            // object after its work returns. The reaper joins it then.
            ThreadReaper::adopt(std::move(piece.thread));
        } else {
            piece.thread.join();
        }
    }
}

}  // namespace ferrow
