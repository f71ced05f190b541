#include "app/base/BackgroundWork.hpp"

#include <atomic>
#include <list>

#include "foundation/ThreadName.hpp"

namespace ferrow {

namespace {

// The threads whose owners have gone: each is joined once it has ended (at
// the next hand-over). The ones still running when the process exits are
// not waited for: the list is never destroyed, so a call that never returns
// cannot hold the exit, and the exit ends it with the process.
class LeftThreads {
public:
    static LeftThreads& shared() {
        static LeftThreads* const threads = new LeftThreads;
        return *threads;
    }

    void keep(std::jthread thread, std::shared_ptr<std::atomic<bool>> ended) {
        std::lock_guard guard(lock_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->ended->load()) it = threads_.erase(it);  // joins one that has returned
            else ++it;
        }
        threads_.push_back({std::move(ended), std::move(thread)});
    }

private:
    struct Left {
        std::shared_ptr<std::atomic<bool>> ended;
        std::jthread thread;
    };
    std::mutex lock_;
    std::list<Left> threads_;
};

}  // namespace

BackgroundWork::BackgroundWork(MainQueue& queue, std::string threadName, Ending ending)
    : ending_(ending), shared_(std::make_shared<Shared>()) {
    shared_->queue = &queue;
    shared_->name = std::move(threadName);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::jthread([shared = shared_, ended](std::stop_token stop) {
        loop(shared, stop);
        ended->store(true);
    });
    ended_ = std::move(ended);
}

BackgroundWork::BackgroundWork(MainQueue& queue, Runner runner)
    : ending_(Ending::leave), runner_(std::move(runner)), shared_(std::make_shared<Shared>()),
      handedStop_(std::make_shared<std::stop_source>()) {
    shared_->queue = &queue;
}

BackgroundWork::~BackgroundWork() {
    *alive_ = false;
    {
        std::lock_guard guard(shared_->lock);
        shared_->jobs.clear();
        shared_->queue = nullptr;
    }
    if (runner_) {
        handedStop_->request_stop();
        return;
    }
    thread_.request_stop();  // wakes the loop and stops the running job
    if (ending_ == Ending::leave) LeftThreads::shared().keep(std::move(thread_), ended_);
    else thread_.join();
}

void BackgroundWork::run(std::function<void(std::stop_token)> work, std::function<void()> done) {
    enqueue([work = std::move(work), done = std::move(done), alive = alive_, shared = shared_](std::stop_token stop) {
        work(stop);
        if (!done) return;
        deliver(*shared, stop, [alive, done] {
            if (*alive) done();
        });
    });
}

bool BackgroundWork::busy() const {
    std::lock_guard guard(shared_->lock);
    return shared_->running || !shared_->jobs.empty() || shared_->handed > 0;
}

void BackgroundWork::deliver(Shared& shared, std::stop_token stop, std::function<void()> result) {
    std::lock_guard guard(shared.lock);
    if (stop.stop_requested() || !shared.queue) return;
    shared.queue->post(std::move(result));
}

void BackgroundWork::enqueue(std::function<void(std::stop_token)> job) {
    if (runner_) {
        // The job holds the stop source, not the object: it may run after
        // the object has gone, and then finds itself stopped.
        {
            std::lock_guard guard(shared_->lock);
            ++shared_->handed;
        }
        runner_([job = std::move(job), stop = handedStop_, shared = shared_] {
            if (!stop->stop_requested()) job(stop->get_token());
            std::lock_guard guard(shared->lock);
            --shared->handed;
        });
        return;
    }
    {
        std::lock_guard guard(shared_->lock);
        shared_->jobs.push_back(std::move(job));
    }
    shared_->wake.notify_all();
}

void BackgroundWork::loop(const std::shared_ptr<Shared>& shared, std::stop_token stop) {
    setCurrentThreadName(shared->name);
    for (;;) {
        {
            std::function<void(std::stop_token)> job;
            {
                std::unique_lock guard(shared->lock);
                if (!shared->wake.wait(guard, stop, [&] { return !shared->jobs.empty(); })) return;
                job = std::move(shared->jobs.front());
                shared->jobs.pop_front();
                shared->running = true;
            }
            job(stop);
        }  // the job, with what it holds, goes before the next one is taken
        std::lock_guard guard(shared->lock);
        shared->running = false;
    }
}

}  // namespace ferrow
