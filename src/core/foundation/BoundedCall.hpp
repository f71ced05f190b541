#pragma once
// Calls that may hang (a file-system call on a stalled network mount, a
// card reader that stopped answering) run on a worker thread of their own,
// and the caller waits for them at most a fixed time. A worker that outlives
// its wait is abandoned, never joined: a thread blocked in the kernel on a
// dead mount cannot be interrupted, and joining it would hang the caller
// with it. Its late result is dropped.
//
// A call may name a key (for example the path it touches). While an earlier
// call with the same key is still stuck, a new one starts no further thread
// and gives up at once, so that a hung mount never piles up threads.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ferrow::BoundedCall {

// Runs `work` on a new thread named `threadName` and waits at most
// `timeoutSec` seconds for it. True when it finished in time; false when it
// timed out, when a call with the same non-empty `key` is still stuck, or
// when no thread could be started (then `work` never runs).
bool runFor(double timeoutSec, const std::string& threadName, const std::string& key, std::function<void()> work);

// The value of `work`, or none when it did not finish within `timeoutSec`.
template <class T, class Work>
std::optional<T> value(double timeoutSec, const std::string& threadName, const std::string& key, Work&& work) {
    // The box is shared with the worker, which may write into it long after
    // this call gave up; it is read only when the worker finished in time.
    auto box = std::make_shared<std::optional<T>>();
    const bool finished = runFor(timeoutSec, threadName, key,
                                 [box, work = std::forward<Work>(work)]() mutable { box->emplace(work()); });
    if (!finished) return std::nullopt;
    return std::move(*box);
}

// True while a call with this key is running (finished in time or not).
bool busy(const std::string& key);

}  // namespace ferrow::BoundedCall
