// A thread its owner lets go of from inside the thread itself is still
// owned: the work it does after that is finished before the process ends,
// never cut off as a detached thread's would be.

#include "foundation/ThreadReaper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/DelayedWork.hpp"
#include "foundation/SerialQueue.hpp"
#include "support/Eventually.hpp"

namespace ferrow {
namespace {

// The work a thread still has to do once its owner is gone: it takes
// longer than the rest of the process's exit, then says so.
void lateWork() {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::fputs("late work done\n", stderr);
    std::fflush(stderr);
}

TEST(ThreadReaper, WorkAfterTheOwnerLetGoFromInsideIsFinishedBeforeTheProcessEnds) {
    // Each case runs in a process of its own, started afresh, which exits
    // as soon as the owner is gone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* owner;
        // Lets go of the owner from inside its own thread, then runs `work`
        // there; sets `gone` once the owner is destroyed.
        std::function<void(std::function<void()> work, std::atomic<bool>& gone)> letGo;
    };
    const Case cases[] = {
        {"a serial queue let go by one of its tasks",
         [](std::function<void()> work, std::atomic<bool>& gone) {
             auto box = std::make_shared<std::unique_ptr<SerialQueue>>(std::make_unique<SerialQueue>("test-queue"));
             SerialQueue& queue = **box;
             queue.async([box, &gone] {
                 box->reset();
                 gone = true;
             });
             queue.async(std::move(work));  // queued before the queue went: it still runs
         }},
        {"delayed work let go by its own piece of work",
         [](std::function<void()> work, std::atomic<bool>& gone) {
             auto box = std::make_shared<std::unique_ptr<DelayedWork>>(std::make_unique<DelayedWork>("test-timer"));
             DelayedWork& timers = **box;
             EXPECT_TRUE(timers.after(0, [box, &gone, work = std::move(work)] {
                 box->reset();
                 gone = true;
                 work();
             }));
         }},
        {"a thread handed over by itself",
         [](std::function<void()> work, std::atomic<bool>& gone) {
             auto self = std::make_shared<std::jthread>();
             auto ready = std::make_shared<std::atomic<bool>>(false);
             *self = std::jthread([self, ready, &gone, work = std::move(work)]() mutable {
                 while (!*ready) std::this_thread::yield();
                 ThreadReaper::adopt(std::move(*self));
                 self.reset();
                 gone = true;
                 work();
             });
             *ready = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        // The process exits at once; the words come only from a thread that
        // was waited for.
        EXPECT_EXIT(
            {
                static std::atomic<bool> gone{false};
                c.letGo(lateWork, gone);
                if (!test::eventually([] { return gone.load(); })) std::_Exit(3);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "late work done");
    }
}

}  // namespace
}  // namespace ferrow
