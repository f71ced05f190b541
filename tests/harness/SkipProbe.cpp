// A test program for the shared main's exit status: FERROW_PROBE names what
// its tests do ("skip", "fail", "setup"; several joined by "+").

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

bool asked(const char* what) {
    const char* probe = std::getenv("FERROW_PROBE");
    return probe != nullptr && std::string(probe).find(what) != std::string::npos;
}

TEST(Probe, Passes) { SUCCEED(); }

TEST(Probe, SkipsWhenAsked) {
    if (asked("skip")) GTEST_SKIP() << "asked to skip";
}

TEST(Probe, FailsWhenAsked) {
    if (asked("fail")) ADD_FAILURE() << "asked to fail";
}

class ProbeSetUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (asked("setup")) FAIL() << "asked to fail the suite's set-up";
    }
};

TEST_F(ProbeSetUp, Runs) { SUCCEED(); }

}  // namespace
