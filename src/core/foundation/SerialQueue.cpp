#include "foundation/SerialQueue.hpp"

#include <future>

#include "foundation/ThreadName.hpp"
#include "foundation/ThreadReaper.hpp"

namespace ferrow {

SerialQueue::SerialQueue(std::string threadName) : shared_(std::make_shared<Shared>()) {
    // The thread holds the shared state, not the queue object, so that a
    // queue let go by one of its own tasks can leave the thread to finish.
    thread_ = std::jthread(run, shared_, std::move(threadName));
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard guard(shared_->lock);
        shared_->closed = true;
        shared_->wake.notify_all();
    }
    // Let go by one of its own tasks, the queue cannot wait for its thread;
    // the thread holds only the shared state and ends once the tasks run
    // out, and the reaper joins it then.
    if (thread_.get_id() == std::this_thread::get_id()) ThreadReaper::adopt(std::move(thread_));
    else thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
    std::lock_guard guard(shared_->lock);
    shared_->tasks.push_back(std::move(task));
    shared_->wake.notify_all();
}

void SerialQueue::sync() {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    async([done] { done->set_value(); });
    finished.wait();
}

void SerialQueue::run(std::shared_ptr<Shared> shared, std::string name) {
    setCurrentThreadName(name);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(shared->lock);
            shared->wake.wait(lock, [&] { return shared->closed || !shared->tasks.empty(); });
            if (shared->tasks.empty()) return;  // closed and nothing left
            task = std::move(shared->tasks.front());
            shared->tasks.pop_front();
        }
        task();
    }
}

}  // namespace ferrow
