#pragma once
// Skipping a test for want of something the machine lacks.
//
// Outside CI a test that needs a mount, root or a tool the machine does not
// have is skipped (and ctest shows it as skipped). CI runs as root on a
// machine that can mount, so there the same want is a fault of the set-up:
// under CI=true the test fails instead of quietly skipping.
//
//     if (!ram.mounted()) SKIP_OUTSIDE_CI() << "cannot mount here: " << ram.error();

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace ferrow::test {

inline bool runningInCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

}  // namespace ferrow::test

// One expression (no if/else of its own), so it can follow an unbraced if.
#define SKIP_OUTSIDE_CI()                                                                   \
    return ::testing::internal::AssertHelper(                                              \
               ::ferrow::test::runningInCI() ? ::testing::TestPartResult::kFatalFailure    \
                                             : ::testing::TestPartResult::kSkip,           \
               __FILE__, __LINE__,                                                          \
               ::ferrow::test::runningInCI() ? "CI must be able to run this" : "Skipped") = \
        ::testing::Message()
