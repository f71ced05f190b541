#pragma once
// One ordered stream of spoken announcements for the whole process: urgent
// messages go ahead of routine ones, a newer routine message replaces a
// waiting one of the same kind, and routine messages that waited too long
// to still be true are dropped.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ferrow {

class SpeechQueue {
public:
    struct Item {
        std::string text;
        bool urgent = false;
        std::optional<std::string> key;  // messages with the same key are of the same kind
        double at = 0;                   // when it was queued, from `now`
    };

    using Say = std::function<void(const std::string& text)>;
    using Now = std::function<double()>;

    // `say` speaks one message and returns when done; `now` gives seconds.
    explicit SpeechQueue(Say say, Now now = systemNow, double staleAfter = 25.0);
    // Waits until the drain thread has finished.
    ~SpeechQueue();
    SpeechQueue(const SpeechQueue&) = delete;
    SpeechQueue& operator=(const SpeechQueue&) = delete;

    // The process's queue, speaking with `sayWithVoice`.
    static SpeechQueue& shared();

    // Queues one message and returns at once.
    void enqueue(const std::string& text, bool urgent = false,
                 const std::optional<std::string>& key = std::nullopt);

    // Blocks until nothing is queued or being spoken, or until `timeout`
    // seconds have passed; true when idle.
    bool waitUntilIdle(double timeout);

    // The production speaker (espeak-ng).
    static void sayWithVoice(const std::string& text);

    // Seconds since 1970 from the system clock.
    static double systemNow();

    const double staleAfter;

private:
    void drain();

    mutable std::mutex lock_;
    std::condition_variable idle_;
    std::deque<Item> items_;
    bool draining_ = false;
    Say say_;
    Now now_;
    std::mutex drainerLock_;  // guards drainer_
    std::jthread drainer_;    // the latest drain; joined before the next starts
};

}  // namespace ferrow
