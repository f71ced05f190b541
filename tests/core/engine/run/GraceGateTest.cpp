/*
 * Tests a gate that one thread waits on, with a limit in seconds, while another may cancel it:
 * wait gives true once cancelled and false when the time runs out. A cancel lasts, so it also
 * answers waits that begin after it. The last test checks the two texts a run outcome yields, and
 * that outcomes compare by their contents.
 */
#include "engine/run/GraceGate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/run/RunOutcome.hpp"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

TEST(GraceGate, AWaitRunsOutUnlessCancelled) {
    GraceGate gate;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.wait(0.05));
    // The clock is read before the wait starts, so the elapsed time covers all of it; 0.05 is in
    // seconds, hence 50ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(GraceGate, CancelWakesAWaiterAndStaysCancelled) {
    GraceGate gate;
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        gate.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(gate.wait(30));
    // 10 s is far above the 30 ms delay yet well below the 30 s limit, so a slow machine passes
    // and a missed wake-up fails.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    canceller.join();
    EXPECT_TRUE(gate.wait(30)) << "a later wait returns at once";
}

TEST(GraceGate, ACancelAfterATimedOutWaitStillCounts) {
    GraceGate gate;
    EXPECT_FALSE(gate.wait(0.01));
    gate.cancel();
    // With no time to wait, true can only come from the cancel already recorded.
    EXPECT_TRUE(gate.wait(0));
}

TEST(RunOutcome, WordsOfAClosingRecord) {
    struct Case {
        RunOutcome outcome;
        const char* word;
        const char* described;
    };
    const Case cases[] = {
        {RunOutcome::PermissionDenied{"m"}, "ended", "permissionDenied(m)"},
        {RunOutcome::AlreadyUploaded{true}, "already_uploaded", "alreadyUploaded(deleted: true)"},
        {RunOutcome::CloudDownloadFailed{"r"}, "cloud_download_failed", "cloudDownloadFailed(r)"},
        {RunOutcome::CannotReachServer{"m"}, "unreachable", "cannotReachServer(m)"},
        {RunOutcome::Failed{2}, "failure", "failed(failures: 2)"},
        {RunOutcome::Success{true, false}, "ended", "success(ejected: true, allSkipped: false)"},
        {RunOutcome::NoDCIM{}, "ended", "noDCIM"},
        {RunOutcome::NoMedia{}, "no_media", "noMedia"},
        {RunOutcome::CancelledDuringGrace{}, "cancelled", "cancelledDuringGrace"},
        {RunOutcome::EjectedWithoutCopy{}, "ejected_without_copy", "ejectedWithoutCopy"},
        {RunOutcome::CancelledSlowLink{}, "cancelled_slow_link", "cancelledSlowLink"},
    };
    for (const Case& c : cases) {
        // Three outcomes share the word "ended", so the description labels a failure.
        EXPECT_EQ(c.outcome.closingWord(), c.word) << c.described;
        EXPECT_EQ(c.outcome.describe(), c.described);
    }
    EXPECT_NE(RunOutcome(RunOutcome::Failed{1}), RunOutcome(RunOutcome::Failed{2}));
    EXPECT_EQ(RunOutcome(RunOutcome::Success{true, true}), RunOutcome(RunOutcome::Success{true, true}));
}

}  // namespace
}  // namespace ferrow
