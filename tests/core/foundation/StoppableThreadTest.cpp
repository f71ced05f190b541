/*
 * Runs one body on a StoppableThread, stops it from the test while a round is under way, then
 * starts it again with a body that stops itself.
 */
#include "foundation/StoppableThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ferrow {
namespace {

using namespace std::chrono_literals;

TEST(StoppableThread, StopWakesTheWaitLetsTheRoundFinishAndJoins) {
    StoppableThread thread;
    std::atomic<int> rounds{0}, bodies{0};
    std::atomic<bool> inRound{false}, finished{false};
    auto body = [&] {
        ++bodies;
        // With rounds at 0 the wait is 0 s, so the first round starts at once; at 1 it is 300 s,
        // far past the 10 s limit below.
        while (!thread.waitFor(rounds == 0 ? 0 : 300)) {
            inRound = true;
            std::this_thread::sleep_for(100ms);  // a round under way when stop() comes
            ++rounds;
            inRound = false;
        }
        finished = true;
    };
    thread.start("test-rounds", body);
    thread.start("test-rounds", body);  // already running: nothing
    while (!inRound) std::this_thread::sleep_for(1ms);
    const auto asked = std::chrono::steady_clock::now();
    thread.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "the 300 s wait was woken";
    EXPECT_TRUE(finished);
    EXPECT_EQ(rounds, 1);
    EXPECT_EQ(bodies, 1);
    EXPECT_TRUE(thread.stopRequested());

    // Started again after a stop, and stopped from within its own body.
    thread.start("test-again", [&] {
        ++bodies;
        thread.stop();
        EXPECT_TRUE(thread.waitFor(300));
    });
    // This stop comes from outside the thread, so bodies is read after the second body has ended.
    thread.stop();
    EXPECT_EQ(bodies, 2);
}

}  // namespace
}  // namespace ferrow
