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
    ~StoppableThread();  // stops the thread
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

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ferrow
