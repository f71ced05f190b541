// The in-app log alone: every line reaches the listener, and the trim keeps
// the newest lines once the limit is passed.

#include <gtest/gtest.h>

#include "app/models/LogModel.hpp"

namespace ferrow {
namespace {

TEST(LogModel, PassingTheLimitDropsTheOldestLinesAtOnce) {
    struct Case {
        int added;
        std::size_t kept;
        std::string first;
    };
    // A limit of 4 lines, trimmed 3 at a time.
    const Case cases[] = {
        {4, 4, "line 1"},
        {5, 2, "line 4"},  // the fifth passes the limit: three go
        {7, 4, "line 4"},  // the next trim waits for the limit again
        {8, 2, "line 7"},
    };
    for (const Case& c : cases) {
        std::vector<LogModel::Line> heard;
        LogModel log([&](const LogModel::Line& line) { heard.push_back(line); }, 4, 3);
        for (int i = 1; i <= c.added; ++i) log.add("line " + std::to_string(i), i % 2 ? "ok" : "");
        ASSERT_EQ(log.size(), c.kept) << c.added;
        EXPECT_EQ(log.front().text, c.first) << c.added;
        EXPECT_EQ(log.back().text, "line " + std::to_string(c.added));
        EXPECT_EQ(heard.size(), static_cast<std::size_t>(c.added)) << "every line is heard, trimmed or not";
    }
}

TEST(LogModel, DroppingMoreThanThereIsEmptiesTheLog) {
    LogModel log;
    log.add("a", "info");
    log.add("b", "fail");
    log.dropOldest(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.back(), (LogModel::Line{"b", "fail"}));
    log.dropOldest(5);
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace ferrow
