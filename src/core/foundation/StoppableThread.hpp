#pragma once
// A named thread of its own whose body runs in rounds and waits between
// them with waitFor; stop() wakes that wait, lets a round under way finish
// and joins the thread.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ferrow {

class StoppableThread {
public:
    StoppableThread() = default;
    // Stops the thread and waits for it (unless it is that thread: then
    // ThreadReaper joins it once its body returns).
    ~StoppableThread();
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Starts `body` on a thread named `name`; nothing while one runs.
    void start(std::string name, std::function<void()> body);
    // Asks the body to end and waits for it; called on the thread itself it
    // only asks.
    void stop();

    // For the body: waits `seconds` or until stop() is asked; true when it
    // was (the body should return then).
    bool waitFor(double seconds);
    bool stopRequested();
    // Ends the body's current (or next) wait early without stopping it:
    // waitFor then returns false at once.
    void wake();

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool running_ = false;
    bool stopping_ = false;
    bool woken_ = false;
    std::jthread thread_;
};

}  // namespace ferrow
