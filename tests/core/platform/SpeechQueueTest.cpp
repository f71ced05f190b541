/*
 * Runs the speech queue against a fake voice and checks which messages come out, and in what
 * order. Tests that care about order hold the voice in the middle of a first message, enqueue more
 * behind it, release it and wait for the queue to go idle before comparing the record. The hold
 * comes before the first enqueue, since otherwise messages could be spoken before the later ones
 * arrive. Waiting time is measured on the voice's fake clock, so the age limit is tested without
 * real delays.
 */
#include "platform/SpeechQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrow {
namespace {

// A speaker that records what it says and can be held in the middle of a
// message until the test lets it go. It also moves a fake clock.
class FakeVoice {
public:
    // Atomic because now() reads it without taking m_, possibly while say() moves it on another
    // thread.
    std::atomic<double> clock{1000.0};
    double secondsPerMessage = 0;

    SpeechQueue::Say say() {
        // Captures this, so the voice has to outlive the queue; the tests declare it first, which
        // destroys it last.
        return [this](const std::string& text) {
            std::unique_lock<std::mutex> g(m_);
            spoken_.push_back(text);
            ++started_;
            cv_.notify_all();
            // Waiting gives m_ up, so release() and waitForStarted() can get in while the message
            // is held.
            cv_.wait(g, [&] { return !holding_; });
            clock = clock + secondsPerMessage;
        };
    }
    SpeechQueue::Now now() {
        return [this] { return clock.load(); };
    }

    void hold() {
        std::lock_guard<std::mutex> g(m_);
        holding_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> g(m_);
        holding_ = false;
        cv_.notify_all();
    }
    void waitForStarted(int n) {
        std::unique_lock<std::mutex> g(m_);
        // A failed ASSERT leaves only this helper, so the calling test still runs on.
        ASSERT_TRUE(cv_.wait_for(g, std::chrono::seconds(5), [&] { return started_ >= n; }));
    }
    std::vector<std::string> spoken() {
        std::lock_guard<std::mutex> g(m_);
        return spoken_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool holding_ = false;
    int started_ = 0;
    std::vector<std::string> spoken_;
};

TEST(SpeechQueue, ANewerKeyedMessageReplacesTheWaitingOne) {
    FakeVoice voice;
    SpeechQueue queue(voice.say(), voice.now());
    voice.hold();
    queue.enqueue("Lane 1, copying");
    voice.waitForStarted(1);
    queue.enqueue("Lane 2, 10 percent", false, "progress-2");
    queue.enqueue("Lane 2, 20 percent", false, "progress-2");
    queue.enqueue("Lane 3, 5 percent", false, "progress-3");
    queue.enqueue("Lane 2, 30 percent", false, "progress-2");
    queue.enqueue("Lane 2 failed", true, "progress-2");  // urgent: never replaced
    // Takes the place of the waiting 30 percent message, not of the urgent one with the same key.
    // The 10 and 20 percent texts are already gone, and 40 percent comes out after lane 3, so a
    // key does not keep its first turn.
    queue.enqueue("Lane 2, 40 percent", false, "progress-2");
    voice.release();
    ASSERT_TRUE(queue.waitUntilIdle(5));
    EXPECT_EQ(voice.spoken(), (std::vector<std::string>{"Lane 1, copying", "Lane 2 failed", "Lane 3, 5 percent",
                                                        "Lane 2, 40 percent"}));
}

TEST(SpeechQueue, UrgentMessagesGoAheadOfRoutineOnesInTheirOwnOrder) {
    FakeVoice voice;
    SpeechQueue queue(voice.say(), voice.now());
    voice.hold();
    queue.enqueue("speaking");
    voice.waitForStarted(1);
    queue.enqueue("urgent one", true);
    queue.enqueue("routine one");
    queue.enqueue("routine two");
    queue.enqueue("urgent two", true);
    voice.release();
    ASSERT_TRUE(queue.waitUntilIdle(5));
    EXPECT_EQ(voice.spoken(),
              (std::vector<std::string>{"speaking", "urgent one", "urgent two", "routine one", "routine two"}));
}

TEST(SpeechQueue, RoutineMessagesThatWaitedTooLongAreDropped) {
    for (double waited : {25.0, 26.0}) {
        FakeVoice voice;
        // With 25 s the clock goes 1000, 1025, 1050: the routine message is 50 s old at its turn,
        // and with 26 s it is 52 s old.
        voice.secondsPerMessage = waited;
        SpeechQueue queue(voice.say(), voice.now());
        voice.hold();
        queue.enqueue("long message");
        voice.waitForStarted(1);
        queue.enqueue("routine");
        queue.enqueue("urgent", true);
        voice.release();
        ASSERT_TRUE(queue.waitUntilIdle(5));
        // The urgent one is spoken first and takes another `waited` seconds,
        // so the routine one has waited twice as long by its turn.
        EXPECT_EQ(voice.spoken(), (std::vector<std::string>{"long message", "urgent"})) << waited;
    }

    FakeVoice voice;
    voice.secondsPerMessage = 25.0;
    SpeechQueue queue(voice.say(), voice.now());
    voice.hold();
    queue.enqueue("long message");
    voice.waitForStarted(1);
    // Enqueued at 1000 and due at 1025, so an age of exactly 25 s is still spoken.
    queue.enqueue("exactly 25 s old");
    voice.release();
    ASSERT_TRUE(queue.waitUntilIdle(5));
    EXPECT_EQ(voice.spoken(), (std::vector<std::string>{"long message", "exactly 25 s old"}));
}

TEST(SpeechQueue, SpeaksOneMessageAtATime) {
    std::atomic<int> inside{0}, most{0};
    std::atomic<int> count{0};
    SpeechQueue queue([&](const std::string&) {
        int now = ++inside;
        int seen = most.load();
        // Raises the maximum; a failed exchange reloads seen, and the loop ends once the stored
        // value is at least as high as now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --inside;
        ++count;
    });
    std::vector<std::thread> cards;
    for (int c = 0; c < 4; ++c) {
        cards.emplace_back([&queue, c] {
            for (int i = 0; i < 10; ++i) queue.enqueue("card " + std::to_string(c) + " message " + std::to_string(i));
        });
    }
    // Joined first, or the queue could be idle for a moment before all 40 messages are in.
    for (auto& t : cards) t.join();
    ASSERT_TRUE(queue.waitUntilIdle(10));
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(count.load(), 40);
}

TEST(SpeechQueue, WaitUntilIdleGivesUpAtItsTimeout) {
    FakeVoice voice;
    SpeechQueue queue(voice.say(), voice.now());
    voice.hold();
    queue.enqueue("stuck");
    voice.waitForStarted(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.waitUntilIdle(0.2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    voice.release();
    EXPECT_TRUE(queue.waitUntilIdle(5));
}

}  // namespace
}  // namespace ferrow
