#include "foundation/StoppableThread.hpp"

#include <chrono>

#include "foundation/ThreadName.hpp"
#include "foundation/ThreadReaper.hpp"

namespace ferrow {

StoppableThread::~StoppableThread() {
    stop();
    // Let go of from its own body, the thread cannot be joined here: it is
    // handed to the reaper, which joins it once the body has returned.
    if (thread_.joinable()) ThreadReaper::adopt(std::move(thread_));
}

void StoppableThread::start(std::string name, std::function<void()> body) {
    std::lock_guard<std::mutex> g(lock_);
    if (running_) return;
    running_ = true;
    stopping_ = false;
    thread_ = std::jthread([name = std::move(name), body = std::move(body)] {
        setCurrentThreadName(name);
        body();
    });
}

void StoppableThread::stop() {
    bool onItself = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_) return;
        stopping_ = true;
        // Under the lock: start() holds it until thread_ is set.
        onItself = thread_.get_id() == std::this_thread::get_id();
    }
    wake_.notify_all();
    if (onItself) return;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(lock_);
    running_ = false;
}

bool StoppableThread::waitFor(double seconds) {
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    std::unique_lock<std::mutex> g(lock_);
    const bool stopping = wake_.wait_for(g, period, [this] { return stopping_ || woken_; }) && stopping_;
    woken_ = false;
    return stopping;
}

void StoppableThread::wake() {
    {
        std::lock_guard<std::mutex> g(lock_);
        woken_ = true;
    }
    wake_.notify_all();
}

bool StoppableThread::stopRequested() {
    std::lock_guard<std::mutex> g(lock_);
    return stopping_;
}

}  // namespace ferrow
