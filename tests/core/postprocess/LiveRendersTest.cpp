/*
 * Checks the registry through which running renders are counted and stopped together. Real shells
 * stand in for renders: each runs on its own thread with a child handle entered in the registry,
 * and a stop reaches the shell through that handle. The test waits until the shells report
 * themselves ready, stops them, and then reads their exit statuses and the registry's count.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "foundation/ProcessRunner.hpp"
#include "postprocess/LiveRenders.hpp"
#include "support/Eventually.hpp"

using namespace ferrow;

namespace {

// One render: a shell leading its own group, registered for as long as it
// runs; `ready` counts it once it has printed "ready".
std::future<ProcessResult> startRender(LiveRenders& renders, std::atomic<int>& ready, const std::string& script) {
    // The script is captured by copy because the caller's string may be a temporary that dies when
    // this function returns. The registry and the counter are references and must outlive the
    // future.
    return std::async(std::launch::async, [&renders, &ready, script] {
        auto handle = std::make_shared<ChildHandle>();
        // The entry lasts as long as this scope, so it has left the registry before the future
        // becomes ready.
        LiveRenders::Entry entry(renders, handle);
        ProcessOptions options;
        options.onStdout = [&ready](std::string_view chunk) {
            if (chunk.find("ready") != std::string_view::npos) ++ready;
        };
        options.handle = handle;
        options.ownProcessGroup = true;
        return ProcessRunner::run("/bin/sh", {"-c", script}, 60, options);
    });
}

}  // namespace

TEST(LiveRenders, StopAllEndsEveryRunningRenderAndEachLeavesTheRegistry) {
    struct Case {
        const char* what;
        LiveRenders::Stop stop;
        const char* script;
        int status;
    };
    // A status is 128 plus the signal that ended the shell: 143 for SIGTERM (15) and 137 for
    // SIGKILL (9).
    const Case cases[] = {
        {"SIGTERM", LiveRenders::Stop::term, "echo ready; /bin/sleep 60 & wait", 128 + SIGTERM},
        // A render that ignores SIGTERM needs the SIGKILL that follows.
        {"SIGTERM then SIGKILL", LiveRenders::Stop::termThenKill, "trap '' TERM; echo ready; /bin/sleep 60; /bin/sleep 60",
         128 + SIGKILL},
    };
    for (const auto& c : cases) {
        LiveRenders renders;
        EXPECT_EQ(renders.count(), 0u);
        std::atomic<int> ready = 0;
        auto first = startRender(renders, ready, c.script);
        auto second = startRender(renders, ready, c.script);
        // In the second script "ready" comes after the trap, so waiting for it ensures that
        // SIGTERM is already ignored when the stop arrives.
        ASSERT_TRUE(test::eventually([&] { return ready == 2; })) << c.what;
        EXPECT_EQ(renders.count(), 2u) << c.what;
        const auto start = std::chrono::steady_clock::now();
        renders.stopAll(c.stop);
        EXPECT_EQ(first.get().status, c.status) << c.what;
        EXPECT_EQ(second.get().status, c.status) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.what;  // not their 60 s
        EXPECT_EQ(renders.count(), 0u) << c.what;
    }
}

TEST(LiveRenders, StopAllWithNothingRunningDoesNothing) {
    LiveRenders renders;
    renders.stopAll(LiveRenders::Stop::termThenKill);
    // A handle registered but not yet started is left alone.
    auto handle = std::make_shared<ChildHandle>();
    {
        LiveRenders::Entry entry(renders, handle);
        renders.stopAll(LiveRenders::Stop::term);
        EXPECT_EQ(renders.count(), 1u);
    }
    EXPECT_EQ(renders.count(), 0u);
    // A stop must leave no mark on a handle without a child, or the run below would end as
    // cancelled instead of with 0.
    EXPECT_FALSE(handle->cancelled());
    ProcessOptions options;
    options.handle = handle;
    EXPECT_EQ(ProcessRunner::run("/bin/true", {}, 5, options).status, 0);
}
