/*
 * Queues jobs for one worker thread and hands their completions to the main queue. run() wraps the
 * work and its callback into a job, enqueue() adds it under the lock and wakes loop(). The posted
 * callback shares alive_, so one still queued after destruction does nothing.
 */
#include "app/shell/BackgroundWork.hpp"

#include "foundation/ThreadName.hpp"

namespace ferrow {

BackgroundWork::BackgroundWork(MainQueue& queue, std::string threadName)
    : queue_(queue), name_(std::move(threadName)), thread_([this](std::stop_token stop) { loop(stop); }) {}

BackgroundWork::~BackgroundWork() {
    *alive_ = false;
    {
        // Must come before the stop request: with jobs left, the wait in loop() would return true
        // and start another.
        std::lock_guard guard(lock_);
        jobs_.clear();
    }
    thread_.request_stop();  // wakes the loop and stops the running job
    thread_.join();
}

void BackgroundWork::run(std::function<void(std::stop_token)> work, std::function<void()> done) {
    enqueue([work = std::move(work), done = std::move(done), alive = alive_, queue = &queue_](std::stop_token stop) {
        work(stop);
        if (stop.stop_requested() || !done) return;
        queue->post([alive, done] {
            if (*alive) done();
        });
    });
}

bool BackgroundWork::busy() const {
    std::lock_guard guard(lock_);
    return running_ || !jobs_.empty();
}

void BackgroundWork::enqueue(std::function<void(std::stop_token)> job) {
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void BackgroundWork::loop(std::stop_token stop) {
    setCurrentThreadName(name_);
    for (;;) {
        std::function<void(std::stop_token)> job;
        {
            std::unique_lock guard(lock_);
            if (!wake_.wait(guard, stop, [this] { return !jobs_.empty(); })) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = true;
        }
        // Runs without the lock, so run() and busy() do not wait for the job.
        job(stop);
        std::lock_guard guard(lock_);
        running_ = false;
    }
}

}  // namespace ferrow
