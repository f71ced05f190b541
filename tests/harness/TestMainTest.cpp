// The shared main's exit status, which is how ctest tells a passed suite
// from a skipped or a failed one.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/ProcessRunner.hpp"

using namespace ferrow;

TEST(TestMain, ASkipShowsOnlyWhenNothingFailed) {
    struct Case {
        const char* probe;
        int status;
        // Only a test that skipped itself is printed as skipped; the tests
        // of a suite whose set-up failed are printed as failed.
        bool printsSkipped;
    };
    for (const Case& c : {Case{"", 0, false}, Case{"skip", 77, true}, Case{"fail", 1, false},
                          Case{"skip+fail", 1, true}, Case{"setup", 1, false}, Case{"skip+setup", 1, true}}) {
        ProcessOptions options;
        options.environment = std::map<std::string, std::string>{{"FERROW_PROBE", c.probe}};
        const ProcessResult r = ProcessRunner::run(FERROW_SKIP_PROBE, {}, 60, options);
        EXPECT_EQ(r.status, c.status) << c.probe << "\n" << r.stdoutText;
        EXPECT_EQ(r.stdoutText.find("[  SKIPPED ]") != std::string::npos, c.printsSkipped)
            << c.probe << "\n" << r.stdoutText;
    }
}
