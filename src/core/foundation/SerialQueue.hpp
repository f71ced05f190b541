#pragma once
// A serial background queue: tasks run one after another, in the order they
// were added, on one named thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ferrow {

class SerialQueue {
public:
    explicit SerialQueue(std::string threadName);
    // Tasks already queued still run, and the queue waits for them and for
    // its thread to end (unless it is that thread: then the thread is
    // joined by ThreadReaper once its tasks are done).
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Adds a task; never waits.
    void async(std::function<void()> task);
    // Waits until every task added before this call has run. Must not be
    // called from a task of the same queue.
    void sync();

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool closed = false;
    };
    static void run(std::shared_ptr<Shared> shared, std::string name);

    std::shared_ptr<Shared> shared_;
    std::jthread thread_;
};

}  // namespace ferrow
