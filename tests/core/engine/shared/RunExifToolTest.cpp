#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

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
