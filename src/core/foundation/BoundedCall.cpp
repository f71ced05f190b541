#include "foundation/BoundedCall.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "foundation/ThreadName.hpp"

namespace ferrow::BoundedCall {

namespace {

// The keys of the calls whose worker is still running.
struct Running {
    std::mutex lock;
    std::set<std::string> keys;
};

Running& running() {
    // Never destroyed: an abandoned worker may still remove its key while
    // the process exits.
    static Running* r = new Running;
    return *r;
}

// What the caller and its worker share; the worker keeps it alive.
struct Call {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
};

}  // namespace

bool busy(const std::string& key) {
    Running& r = running();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.keys.count(key) > 0;
}

bool runFor(double timeoutSec, const std::string& threadName, const std::string& key, std::function<void()> work) {
    Running& r = running();
    if (!key.empty()) {
        std::lock_guard<std::mutex> guard(r.lock);
        if (!r.keys.insert(key).second) return false;
    }
    auto call = std::make_shared<Call>();
    try {
        // Detached on purpose: a worker stuck in the kernel cannot be
        // stopped, and a join would block this caller as long as the mount
        // hangs. Everything it touches is shared with it.
        std::thread([call, key, threadName, work = std::move(work)] {
            setCurrentThreadName(threadName);
            work();
            if (!key.empty()) {
                Running& rr = running();
                std::lock_guard<std::mutex> guard(rr.lock);
                rr.keys.erase(key);
            }
            std::lock_guard<std::mutex> guard(call->lock);
            call->finished = true;
            call->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        if (!key.empty()) {
            std::lock_guard<std::mutex> guard(r.lock);
            r.keys.erase(key);
        }
        return false;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(timeoutSec > 0 ? timeoutSec : 0.0));
    std::unique_lock<std::mutex> guard(call->lock);
    return call->done.wait_for(guard, wait, [&] { return call->finished; });
}

}  // namespace ferrow::BoundedCall
