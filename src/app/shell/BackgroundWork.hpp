#pragma once
// Work that may block (a process, a file-system walk, a D-Bus call) kept off
// the main thread. Jobs run one after another, in the order they were given,
// on one thread the object owns; each job's result comes back on the main
// thread through the main queue, and only while the object exists. When the
// object goes, the running job is asked to stop (its std::stop_token, which
// ProcessOptions::stop hands on to a child process), jobs not yet started
// are dropped, no result is delivered any more, and the destructor waits for
// the thread to return. A job must therefore end soon after a stop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app/shell/MainQueue.hpp"

namespace ferrow {

class BackgroundWork {
public:
    BackgroundWork(MainQueue& queue, std::string threadName);
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs `work` in the background, then `done` with its result on the main
    // thread (unless the object is gone by then). From the main thread.
    template <class T>
    void run(std::function<T(std::stop_token)> work, std::function<void(T)> done) {
        enqueue([work = std::move(work), done = std::move(done), alive = alive_,
                 queue = &queue_](std::stop_token stop) mutable {
            T result = work(stop);
            if (stop.stop_requested() || !done) return;
            queue->post([alive, done = std::move(done), result = std::move(result)]() mutable {
                if (*alive) done(std::move(result));
            });
        });
    }
    // The same for work without a result; `done` may be empty.
    void run(std::function<void(std::stop_token)> work, std::function<void()> done = {});

    // True while a job runs or waits (for tests and the shutdown).
    [[nodiscard]] bool busy() const;

private:
    void enqueue(std::function<void(std::stop_token)> job);
    void loop(std::stop_token stop);

    MainQueue& queue_;
    std::string name_;
    // Read and cleared on the main thread only: the posted results check it
    // there, so none runs after the owner has gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    mutable std::mutex lock_;
    std::condition_variable_any wake_;
    std::deque<std::function<void(std::stop_token)>> jobs_;
    bool running_ = false;
    std::jthread thread_;  // last: it starts once the rest is in place
};

}  // namespace ferrow
