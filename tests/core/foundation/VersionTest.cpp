/*
 * Checks that the app version is non-empty, with digits and dots only.
 */
#include <gtest/gtest.h>

#include "foundation/Version.hpp"

TEST(Version, IsDottedNumbers) {
    const std::string v = ferrow::appVersion();
    EXPECT_FALSE(v.empty());
    for (char c : v) EXPECT_TRUE((c >= '0' && c <= '9') || c == '.') << v;
}
