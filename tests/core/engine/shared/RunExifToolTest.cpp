#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/shared/RunExifTool.hpp"

using namespace ferrow;

TEST(RunExifTool, PoolSharesTheCoresAmongTheCardsRunningWithinBounds) {
    struct Case {
        int cores, cards, workers;
    };
    const Case cases[] = {
        {8, 1, 8},    // a lone card takes the machine
        {8, 2, 4},    // two cards split it
        {8, 3, 2},    // 8 / 3 rounds down
        {8, 4, 2},
        {8, 8, 2},    // never fewer than two
        {2, 1, 2},    // a small machine still gets two
        {1, 1, 2},
        {0, 1, 2},    // cores unknown
        {16, 1, 8},   // never more than eight
        {32, 2, 8},
        {16, 3, 5},
        {12, 0, 8},   // no card counted yet: as for one
        {12, -1, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunExifTool::poolSize(c.cores, c.cards), c.workers) << c.cores << " cores, " << c.cards << " cards";
    }
}

TEST(RunExifTool, SizedForTheCardsRunningUntilFirstUseAGivenNumberStays) {
    RunExifTool sized(std::nullopt, 0, {});
    EXPECT_EQ(sized.workers(), RunExifTool::poolSizeHere(1));
    sized.sizeFor(4);
    EXPECT_EQ(sized.workers(), RunExifTool::poolSizeHere(4));
    (void)sized.reader();
    sized.sizeFor(1);
    EXPECT_EQ(sized.workers(), RunExifTool::poolSizeHere(4)) << "a pool in use keeps its size";

    RunExifTool given(std::nullopt, 3, {});
    given.sizeFor(8);
    EXPECT_EQ(given.workers(), 3);
}

// A run held to a few cores of a larger machine (taskset, a container's CPU
// set) keeps a tool for each core it may use, not for each core the machine
// has: tools beyond its cores only take turns on them, each loading its
// modules anew.
TEST(RunExifTool, PoolCountsTheCoresThisProcessMayRunOn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    if (cores.size() < 4) GTEST_SKIP() << "needs four cores to hold a run to fewer of them";
    struct Case {
        int cores, cards, workers;
    };
    const Case cases[] = {
        {2, 1, 2},
        {3, 1, 3},
        {4, 2, 2},
        {1, 1, 2},  // still never fewer than two
    };
    for (const Case& c : cases) {
        int workers = 0;
        // On a thread of its own, so that the test's thread keeps its cores.
        std::thread held([&] {
            cpu_set_t few;
            CPU_ZERO(&few);
            for (int i = 0; i < c.cores; ++i) CPU_SET(cores[static_cast<std::size_t>(i)], &few);
            if (::sched_setaffinity(0, sizeof few, &few) == 0) workers = RunExifTool::poolSizeHere(c.cards);
        });
        held.join();
        EXPECT_EQ(workers, c.workers) << c.cores << " cores allowed, " << c.cards << " cards";
    }
}
