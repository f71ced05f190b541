/*
 * Joins handed-over threads on one background worker, so that the caller need not wait for them.
 * Both adopt overloads drop a thread that is not joinable and queue the rest in one process-wide
 * Reaper, whose worker starts with the first one. The queue and the closing flag are shared under
 * one lock, which is released while a thread is being joined.
 */
#include "foundation/ThreadReaper.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <variant>

#include "foundation/ThreadName.hpp"

namespace ferrow::ThreadReaper {

namespace {

using Adopted = std::variant<std::jthread, std::thread>;

class Reaper {
public:
    static Reaper& shared() {
        // Destroyed at the process's exit, after every object made before
        // its first use: it then joins what it still holds.
        static Reaper reaper;
        return reaper;
    }

    ~Reaper() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            closing_ = true;
            wake_.notify_all();
        }
        // Joined with the lock released, because the worker needs it to empty the queue before it
        // returns.
        if (worker_.joinable()) worker_.join();
        // Handed over while no reaper thread could be had.
        for (Adopted& thread : waiting_) joinOne(thread);
    }

    void adopt(Adopted thread) {
        std::lock_guard<std::mutex> guard(lock_);
        waiting_.push_back(std::move(thread));
        // Started under the lock, so two callers cannot both start a worker. After a failed start
        // the thread stays queued and the next adopt tries again.
        if (!worker_.joinable()) {
            try {
                worker_ = std::jthread([this] { reap(); });
            } catch (const std::system_error&) {
                // Joined at the exit instead.
                return;
            }
        }
        wake_.notify_all();
    }

private:
    static void joinOne(Adopted& thread) {
        std::visit(
            [](auto& t) {
                if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
            },
            thread);
    }

    void reap() {
        setCurrentThreadName("thread-reaper");
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return closing_ || !waiting_.empty(); });
            // Tests the queue, not closing_, so threads queued before the exit are still joined.
            if (waiting_.empty()) return;  // closing and nothing left
            Adopted next = std::move(waiting_.front());
            waiting_.pop_front();
            // A join can last long, and the thread being joined may itself call adopt, which would
            // deadlock if the lock were held.
            guard.unlock();
            joinOne(next);
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Adopted> waiting_;
    bool closing_ = false;
    std::jthread worker_;
};

}  // namespace

void adopt(std::jthread thread) {
    if (thread.joinable()) Reaper::shared().adopt(std::move(thread));
}

void adopt(std::thread thread) {
    if (thread.joinable()) Reaper::shared().adopt(std::move(thread));
}

}  // namespace ferrow::ThreadReaper
