// Two amounts side by side never read the same when they differ.

#include <gtest/gtest.h>

#include "foundation/SizeFigures.hpp"

namespace ferrow {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

TEST(SizeFigures, MoreDecimalsOnlyWhereTheFiguresWouldReadTheSame) {
    struct Case {
        std::uint64_t a, b;
        const char* first;
        const char* second;
    };
    for (const Case& c : {Case{1610612736, 2684354560, "1.5", "2.5"},        // apart already
                          Case{107374182, 118111600, "0.10", "0.11"},        // one more decimal
                          Case{2097152, 3145728, "0.002", "0.003"},          // two more
                          Case{123456789, 123456789, "0.1", "0.1"},          // the same amount
                          Case{1000, 5000, "0.0", "0.0"}}) {                 // too close to tell apart
        const auto [first, second] = SizeFigures::distinct(c.a, c.b, kGiB);
        EXPECT_EQ(first, c.first) << c.a << " " << c.b;
        EXPECT_EQ(second, c.second) << c.a << " " << c.b;
    }
}

}  // namespace
}  // namespace ferrow
