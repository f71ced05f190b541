#pragma once
// Work that may block (a process, a file-system walk, a D-Bus call) kept off
// the main thread. Jobs run one after another, in the order they were given,
// on one thread the object owns; each job's result comes back on the main
// thread through the main queue, and only while the object exists.
//
// When the object goes, the running job is asked to stop (its
// std::stop_token, which ProcessOptions::stop hands on to a child process),
// jobs not yet started are dropped and no result is delivered any more.
// Then, by its `Ending`:
// - `wait`: the destructor waits for the running job to return; for jobs
//   that end soon after a stop, or that must not be left half done;
// - `leave`: the destructor returns at once; the thread ends on its own and
//   is joined once it has returned; one still running when the process
//   exits is not waited for and ends with the process. For jobs that
//   may wait long and cannot be stopped (a network query, a keyring call).
//   Such a job must hold what it uses by value, never its owner.
//
// Made over a `Runner`, the object starts no thread of its own: each job is
// handed to the runner (another owner's BackgroundWork, or a test that runs
// it at once or when it chooses), and the object keeps the rest: the stop
// asked of its jobs when it goes, and results delivered only while it lives.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app/base/MainQueue.hpp"

namespace ferrow {

class BackgroundWork {
public:
    enum class Ending { wait, leave };
    // Runs a job somewhere off the caller's stack, now or later, on any thread.
    using Runner = std::function<void(std::function<void()>)>;

    BackgroundWork(MainQueue& queue, std::string threadName, Ending ending = Ending::wait);
    BackgroundWork(MainQueue& queue, Runner runner);
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs `work` in the background, then `done` with its result on the main
    // thread (unless the object is gone by then). From the main thread.
    template <class T>
    void run(std::function<T(std::stop_token)> work, std::function<void(T)> done) {
        enqueue([work = std::move(work), done = std::move(done), alive = alive_,
                 shared = shared_](std::stop_token stop) mutable {
            T result = work(stop);
            if (!done) return;
            deliver(*shared, stop, [alive, done = std::move(done), result = std::move(result)]() mutable {
                if (*alive) done(std::move(result));
            });
        });
    }
    // The same for work without a result; `done` may be empty.
    void run(std::function<void(std::stop_token)> work, std::function<void()> done = {});

    // True while a job runs or waits (for tests and the shutdown).
    [[nodiscard]] bool busy() const;

private:
    // What the thread shares with the object; it outlives the object when
    // the thread is left to end on its own.
    struct Shared {
        MainQueue* queue = nullptr;  // none once the object is gone
        std::string name;
        std::mutex lock;
        std::condition_variable_any wake;
        std::deque<std::function<void(std::stop_token)>> jobs;
        bool running = false;
        int handed = 0;  // jobs handed to the runner and not yet returned
    };

    // Posts `result` to the main queue unless the job was stopped or the
    // object is gone; under the lock the destructor takes, so nothing is
    // posted to a queue after the object went.
    static void deliver(Shared& shared, std::stop_token stop, std::function<void()> result);
    static void loop(const std::shared_ptr<Shared>& shared, std::stop_token stop);
    void enqueue(std::function<void(std::stop_token)> job);

    Ending ending_;
    Runner runner_;  // none: the object's own thread
    std::shared_ptr<Shared> shared_;
    // Read and cleared on the main thread only: the posted results check it
    // there, so none runs after the owner has gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<std::atomic<bool>> ended_;  // set by the thread as it returns
    // With a runner, what stops the jobs handed to it.
    std::shared_ptr<std::stop_source> handedStop_;
    std::jthread thread_;  // started once the rest is in place; none with a runner
};

}  // namespace ferrow
