/*
 * Tests of delayed work: when it runs, on which thread, and what stopping or destroying its owner
 * does to work that still waits or already runs. Work and test are on different threads, so
 * results pass between them through atomics.
 */
#include "foundation/DelayedWork.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/Eventually.hpp"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

TEST(DelayedWork, RunsWorkAfterItsDelayOnAThreadOfItsOwn) {
    DelayedWork timers("test-timer");
    std::atomic<int> ran{0};
    std::atomic<bool> otherThread{false};
    const auto caller = std::this_thread::get_id();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<double> waited{0};
    ASSERT_TRUE(timers.after(0.2, [&] {
        waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        otherThread = std::this_thread::get_id() != caller;
        // The count is raised last, so once it reaches 2 the waited time and the thread flag are
        // already stored.
        ++ran;
    }));
    ASSERT_TRUE(timers.after(0, [&] { ++ran; }));
    EXPECT_TRUE(test::eventually([&] { return ran == 2; }));
    EXPECT_TRUE(otherThread);
    EXPECT_GE(waited.load(), 0.2);
}

TEST(DelayedWork, StoppingEndsTheWaitsAtOnceAndWaitingWorkNeverRuns) {
    std::atomic<bool> ran{false};
    const auto start = std::chrono::steady_clock::now();
    {
        DelayedWork timers("test-timer");
        ASSERT_TRUE(timers.after(60, [&] { ran = true; }));
    }  // destroyed: must not sit out the minute
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(ran);
}

TEST(DelayedWork, StoppingWaitsForRunningWorkAndHandsItTheStop) {
    std::atomic<bool> started{false}, sawStop{false}, finished{false};
    {
        DelayedWork timers("test-timer");
        ASSERT_TRUE(timers.after(0, [&](std::stop_token stop) {
            started = true;
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            sawStop = true;
            // The pause leaves a gap after the stop is seen: a destructor that did not wait would
            // return before finished is set.
            std::this_thread::sleep_for(50ms);
            finished = true;
        }));
        // The scope may end only once the work has started, because work that is still waiting is
        // dropped instead of being handed a stop.
        ASSERT_TRUE(test::eventually([&] { return started.load(); }));
    }
    EXPECT_TRUE(sawStop);
    EXPECT_TRUE(finished);  // the destructor waited for it
}

TEST(DelayedWork, RefusesWorkOnceStopped) {
    DelayedWork timers("test-timer");
    timers.stop();
    std::atomic<bool> ran{false};
    EXPECT_FALSE(timers.after(0, [&] { ran = true; }));
    // Gives work that was wrongly accepted time to run and show itself.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);
}

TEST(DelayedWork, AnOwnerLetGoFromInsideItsOwnWorkDoesNotWaitForItself) {
    auto timers = std::make_shared<DelayedWork>("test-timer");
    std::atomic<bool> done{false};
    // The capture below moves the shared pointer away, so the call goes through a pointer taken
    // beforehand.
    auto* raw = timers.get();
    // The captured pointer is the only owner left, so reset destroys the timers on the thread that
    // runs this work. The flag is set only after reset returns; a destructor that waited for its
    // own thread would never let it become true.
    ASSERT_TRUE(raw->after(0, [&done, held = std::move(timers)]() mutable {
        held.reset();  // the last owner lets go from inside the work
        done = true;
    }));
    // Its destructor runs on the piece's own thread: no deadlock, no crash.
    EXPECT_TRUE(test::eventually([&] { return done.load(); }));
}

}  // namespace
}  // namespace ferrow
