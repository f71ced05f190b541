// The card-health samples of demo mode go only into an empty database.

#include <gtest/gtest.h>

#include "app/owner/DemoCardHealth.hpp"
#include "cards/health/CardHealthDB.hpp"

namespace ferrow {
namespace {

TEST(DemoCardHealth, SamplesFillAnEmptyDatabaseOnlyOnce) {
    const auto db = CardHealthDB::inMemory();
    const auto now = std::chrono::system_clock::from_time_t(1'800'000'000);
    ASSERT_TRUE(DemoCardHealth::seed(*db, now));
    const auto cards = db->cards();
    EXPECT_EQ(cards.size(), static_cast<std::size_t>(DemoCardHealth::sampleCount));
    // Existing records are never mixed with samples.
    EXPECT_FALSE(DemoCardHealth::seed(*db, now));
    EXPECT_EQ(db->cards().size(), cards.size());
}

}  // namespace
}  // namespace ferrow
