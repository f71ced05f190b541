// The background helper of the app: jobs leave the main thread and their
// results come back through the main queue in order; an owner that goes
// stops its job and takes no late result, waiting for the job or leaving it
// to end on its own.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/base/BackgroundWork.hpp"
#include "support/Eventually.hpp"
#include "VirtualQueue.hpp"

extern char** environ;

namespace ferrow {
namespace {

// A gate a job waits at until the test opens it (or the job is stopped).
struct WorkGate {
    std::mutex lock;
    std::condition_variable_any changed;
    bool open = false;
    bool reached = false;
    bool sawStop = false;

    // In the job: waits until opened or stopped; true when opened.
    bool pass(std::stop_token stop) {
        std::unique_lock guard(lock);
        reached = true;
        changed.notify_all();
        const bool opened = changed.wait(guard, stop, [this] { return open; });
        sawStop = !opened;
        return opened;
    }
    void waitReached() {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return reached; });
    }
    void release() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    bool stopped() {
        std::lock_guard guard(lock);
        return sawStop;
    }
};

TEST(BackgroundWork, JobsLeaveTheMainThreadAndTheirResultsArriveInOrderOnTheMainQueue) {
    test::VirtualQueue queue;
    BackgroundWork work(queue, "test-work");
    const auto main = std::this_thread::get_id();
    auto gate = std::make_shared<WorkGate>();
    std::vector<int> got;
    std::vector<std::thread::id> ranOn;
    std::mutex ranLock;
    for (int i = 0; i < 3; ++i) {
        work.run<int>(
            [i, gate, &ranOn, &ranLock](std::stop_token stop) {
                {
                    std::lock_guard guard(ranLock);
                    ranOn.push_back(std::this_thread::get_id());
                }
                if (i == 0) (void)gate->pass(stop);
                return i * 10;
            },
            [&got](int v) { got.push_back(v); });
    }
    gate->waitReached();
    EXPECT_TRUE(work.busy());
    queue.runReady();
    EXPECT_TRUE(got.empty()) << "nothing arrives while the first job waits";
    gate->release();
    ASSERT_TRUE(test::eventually([&] { return !work.busy(); }));
    EXPECT_TRUE(got.empty()) << "results wait for the main queue";
    queue.runReady();
    EXPECT_EQ(got, (std::vector<int>{0, 10, 20}));
    std::lock_guard guard(ranLock);
    ASSERT_EQ(ranOn.size(), 3u);
    for (const auto id : ranOn) EXPECT_NE(id, main);
}

TEST(BackgroundWork, AnOwnerThatGoesStopsItsJobAndTakesNoLateResult) {
    for (const auto ending : {BackgroundWork::Ending::wait, BackgroundWork::Ending::leave}) {
        SCOPED_TRACE(ending == BackgroundWork::Ending::wait ? "wait" : "leave");
        test::VirtualQueue queue;
        auto gate = std::make_shared<WorkGate>();
        bool delivered = false;
        bool laterRan = false;
        auto work = std::make_unique<BackgroundWork>(queue, "test-work", ending);
        work->run<int>([gate](std::stop_token stop) { return gate->pass(stop) ? 1 : 0; },
                       [&delivered](int) { delivered = true; });
        work->run([&laterRan](std::stop_token) { laterRan = true; });
        gate->waitReached();
        work.reset();
        if (ending == BackgroundWork::Ending::wait) {
            EXPECT_TRUE(gate->stopped()) << "the owner waited for its job";
            EXPECT_EQ(gate.use_count(), 1);
        }
        ASSERT_TRUE(test::eventually([&] { return gate->stopped(); }));
        ASSERT_TRUE(test::eventually([&] { return gate.use_count() == 1; })) << "the job and what it held are gone";
        queue.runReady();
        EXPECT_FALSE(delivered);
        EXPECT_FALSE(laterRan) << "a job not yet started is dropped";
    }
}

// Over a runner (another owner's thread, a test's hand): the jobs go to the
// runner, their results still arrive only through the main queue and only
// while this owner lives; a job the runner takes up after the owner went is
// stopped before it starts.
TEST(BackgroundWork, OverARunnerTheOwnerKeepsTheStopAndTheDelivery) {
    test::VirtualQueue queue;
    std::vector<std::function<void()>> handed;
    const BackgroundWork::Runner runner = [&handed](std::function<void()> job) { handed.push_back(std::move(job)); };
    std::vector<int> got;
    int ran = 0;

    auto work = std::make_unique<BackgroundWork>(queue, runner);
    work->run<int>([&ran](std::stop_token) { return ++ran * 10; }, [&got](int v) { got.push_back(v); });
    work->run<int>([&ran](std::stop_token) { return ++ran * 10; }, [&got](int v) { got.push_back(v); });
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(ran, 0) << "the runner decides when a job runs";
    EXPECT_TRUE(work->busy());
    handed[0]();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(got.empty()) << "results wait for the main queue";
    queue.runReady();
    EXPECT_EQ(got, (std::vector<int>{10}));

    work.reset();
    handed[1]();
    queue.runReady();
    EXPECT_EQ(ran, 1) << "a job taken up after its owner went does not run";
    EXPECT_EQ(got, (std::vector<int>{10}));

    // A job that ran before the owner went but whose result was not yet
    // taken: dropped with the owner.
    handed.clear();
    work = std::make_unique<BackgroundWork>(queue, runner);
    work->run<int>([](std::stop_token) { return 7; }, [&got](int v) { got.push_back(v); });
    ASSERT_EQ(handed.size(), 1u);
    handed[0]();
    EXPECT_FALSE(work->busy());
    work.reset();
    queue.runReady();
    EXPECT_EQ(got, (std::vector<int>{10}));
}

// A job that cannot be stopped (a keyring call, a network query): an owner
// left to end on its own returns at once; the job ends later and its result
// goes nowhere.
TEST(BackgroundWork, AnOwnerThatLeavesItsJobDoesNotWaitForIt) {
    test::VirtualQueue queue;
    auto latch = std::make_shared<std::promise<void>>();
    auto released = latch->get_future().share();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> heldByJob = held;
    bool delivered = false;
    auto work = std::make_unique<BackgroundWork>(queue, "test-work", BackgroundWork::Ending::leave);
    auto started = std::make_shared<std::promise<void>>();
    work->run<int>(
        [released, held = std::move(held), started](std::stop_token) {
            started->set_value();
            released.wait();  // deaf to the stop
            return *held;
        },
        [&delivered](int) { delivered = true; });
    started->get_future().wait();
    work.reset();  // returns although the job still waits
    EXPECT_FALSE(heldByJob.expired()) << "the job still runs";
    latch->set_value();
    ASSERT_TRUE(test::eventually([&] { return heldByJob.expired(); }));
    queue.runReady();
    EXPECT_FALSE(delivered);
}

// A left job that never returns (a keyring call that hangs) does not hold
// the process's exit: a process that exits with one still running ends. The
// process is this test program started again for this test alone.
TEST(BackgroundWork, ALeftJobThatNeverReturnsDoesNotHoldTheExit) {
    if (std::getenv("FERROW_TEST_STUCK_EXIT")) {
        test::VirtualQueue queue;
        std::promise<void> never;
        auto started = std::make_shared<std::promise<void>>();
        auto work = std::make_unique<BackgroundWork>(queue, "test-stuck", BackgroundWork::Ending::leave);
        work->run([hang = never.get_future().share(), started](std::stop_token) {
            started->set_value();
            hang.wait();  // deaf to the stop, never released
        });
        started->get_future().wait();
        work.reset();
        std::exit(7);  // as the application's end: static objects are destroyed
    }
    std::vector<std::string> env{"FERROW_TEST_STUCK_EXIT=1"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=BackgroundWork.ALeftJobThatNeverReturnsDoesNotHoldTheExit";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    const bool ended = test::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the exit waited for the stuck job";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace ferrow
