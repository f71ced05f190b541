/*
 * Checks ListText::firstItems, which joins at most a given number of names with ", " and gives no
 * sign of those it leaves out.
 */
#include "foundation/ListText.hpp"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

TEST(ListText, FirstItemsStopsAtTheLimitAndNeverAddsASeparatorAtTheEnds) {
    const std::vector<std::string> three{"a", "b c", "d"};
    const struct {
        std::vector<std::string> items;
        std::size_t shown;
        const char* expected;
    } cases[] = {
        {{}, 3, ""},
        {three, 0, ""},
        {three, 1, "a"},
        {three, 2, "a, b c"},
        {three, 3, "a, b c, d"},
        {three, 10, "a, b c, d"},
        {{"", "x"}, 2, ", x"},  // an empty name still takes its place
    };
    // A limit beyond the list is harmless: 10 of three names gives all three.
    for (const auto& c : cases) EXPECT_EQ(ListText::firstItems(c.items, c.shown), c.expected) << c.shown;
}

}  // namespace
}  // namespace ferrow
