// A child can be handed a short text on its standard input (how secrets
// reach a tool without appearing on its command line).

#include <gtest/gtest.h>

#include "foundation/ProcessRunner.hpp"

using namespace ferrow;

TEST(ProcessInputTest, TheChildReadsTheInputThenEndOfFile) {
    ProcessOptions options;
    options.input = std::string("line one\nline \xC3\xBC two\n");
    const auto r = ProcessRunner::run("/bin/cat", {}, 10, options);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.stdoutText, "line one\nline \xC3\xBC two\n");

    options.input = std::string();
    EXPECT_EQ(ProcessRunner::run("/bin/cat", {}, 10, options).stdoutText, "");
    // Without an input the child reads an empty /dev/null.
    EXPECT_EQ(ProcessRunner::run("/bin/cat", {}, 10).stdoutText, "");
}

TEST(ProcessInputTest, AnInputLongerThanThePipeHoldsFailsBeforeAnythingStarts) {
    ProcessOptions options;
    options.input = std::string(64 * 1024 + 1, 'x');
    const auto r = ProcessRunner::run("/bin/cat", {}, 10, options);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.stderrText, "input too large");
    options.input = std::string(64 * 1024, 'x');
    EXPECT_EQ(ProcessRunner::run("/bin/cat", {}, 10, options).stdoutText.size(), 64u * 1024);
}
