/*
 * Keeps announcements in one deque and speaks them one at a time on a thread that lives only while
 * there is work. An enqueue puts its item in place and, when no drain is running, starts one;
 * drain takes items from the front until the deque is empty and then returns. lock_ guards the
 * deque and draining_, while drainerLock_ guards the thread handle, so joining an old thread does
 * not hold up the queue.
 */
#include "platform/SpeechQueue.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/PlatformLog.hpp"
#include "platform/SpeechTool.hpp"
#include "platform/SystemTools.hpp"
#include "foundation/ThreadName.hpp"

namespace ferrow {

SpeechQueue::SpeechQueue(Say say, Now now, double staleAfterSeconds)
    : staleAfter(staleAfterSeconds), say_(std::move(say)), now_(std::move(now)) {}

// Waiting for draining_ to clear lets the queued items finish first; the join then covers the
// short time in which the thread is still returning from drain and using this object.
SpeechQueue::~SpeechQueue() {
    {
        std::unique_lock<std::mutex> g(lock_);
        idle_.wait(g, [this] { return !draining_; });
    }
    std::lock_guard<std::mutex> d(drainerLock_);
    if (drainer_.joinable()) drainer_.join();
}

SpeechQueue& SpeechQueue::shared() {
    // Never destroyed: a drain thread may still be speaking at exit.
    static SpeechQueue* queue = new SpeechQueue(&SpeechQueue::sayWithVoice);
    return *queue;
}

double SpeechQueue::systemNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void SpeechQueue::sayWithVoice(const std::string& text) {
    SpeechTool::sayWithVoice(SystemTools::shared().espeak, text, PlatformLog::line);
}

void SpeechQueue::enqueue(const std::string& text, bool urgent, const std::optional<std::string>& key) {
    bool startDrain = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Only waiting routine items are replaced. An item being spoken has already left the
        // deque, and urgent items stay even when the key matches.
        if (!urgent && key) {
            items_.erase(std::remove_if(items_.begin(), items_.end(),
                                        [&](const Item& it) { return !it.urgent && it.key == key; }),
                         items_.end());
        }
        Item item{text, urgent, key, now_()};
        if (urgent) {
            // Urgent items keep their own order: U2 added to [U1, R1] gives [U1, U2, R1].
            auto firstRoutine = std::find_if(items_.begin(), items_.end(), [](const Item& it) { return !it.urgent; });
            items_.insert(firstRoutine, std::move(item));
        } else {
            items_.push_back(std::move(item));
        }
        // Only the caller that finds draining_ false starts a thread. A running drain tests for an
        // empty deque under this same lock, so it cannot finish without seeing the item just
        // added.
        startDrain = !draining_;
        draining_ = true;
    }
    if (startDrain) {
        try {
            std::lock_guard<std::mutex> d(drainerLock_);
            // The drain before this one has said it is done; wait for its
            // thread to return before starting the next.
            if (drainer_.joinable()) drainer_.join();
            drainer_ = std::jthread([this] { drain(); });
        } catch (const std::system_error&) {
            // The thread could not start, so the item stays queued and clearing the flag lets the
            // next enqueue try again.
            std::lock_guard<std::mutex> g(lock_);
            draining_ = false;
            idle_.notify_all();
        }
    }
}

void SpeechQueue::drain() {
    setCurrentThreadName("speech-queue");
    for (;;) {
        Item item;
        bool speak;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (items_.empty()) {
                draining_ = false;
                idle_.notify_all();
                return;
            }
            item = std::move(items_.front());
            items_.pop_front();
            // Age is judged when the item's turn comes. With a limit of 25, a routine item queued
            // at 100 is spoken at 125 and dropped at 126.
            speak = item.urgent || now_() - item.at <= staleAfter;
        }
        // Speaking happens outside lock_, so enqueue does not wait for a message to end.
        if (speak && say_) say_(item.text);
    }
}

bool SpeechQueue::waitUntilIdle(double timeout) {
    std::unique_lock<std::mutex> g(lock_);
    // A negative timeout counts as 0, and the steady clock keeps changes of the system time out of
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(timeout, 0.0)));
    return idle_.wait_until(g, deadline, [this] { return !draining_ && items_.empty(); });
}

}  // namespace ferrow
