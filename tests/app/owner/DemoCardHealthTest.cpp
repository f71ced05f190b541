// The card-health samples of demo mode go only into an empty database.

#include <gtest/gtest.h>

#include "app/base/VirtualQueue.hpp"
#include "app/models/CardHealthModel.hpp"
#include "app/owner/DemoCardHealth.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "support/Eventually.hpp"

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

// Each of the window's views shows samples: the Folders view too, whose
// entries drop out once not used for two months.
TEST(DemoCardHealth, EveryFilterOfTheWindowShowsSamples) {
    const auto db = CardHealthDB::inMemory();
    test::VirtualQueue queue;
    ASSERT_TRUE(DemoCardHealth::seed(*db, queue.now()));
    using Filter = CardHealthModel::Filter;
    for (const auto& [filter, sample] : {std::pair{Filter::cards, "TF64_A3S.2"}, std::pair{Filter::drone, "ONB53_NEO.1"},
                                         std::pair{Filter::folders, "FLD_PC.3"}, std::pair{Filter::all, "FLD_PC.3"}}) {
        SCOPED_TRACE(sample);
        CardHealthModel model(*db, queue, filter);
        const int before = model.published();
        model.reload();
        ASSERT_TRUE(test::eventually([&] {
            queue.runReady();
            return model.published() > before;
        }));
        std::vector<std::string> labels;
        for (const auto& item : model.items()) labels.push_back(item.card.label);
        EXPECT_NE(std::find(labels.begin(), labels.end(), sample), labels.end()) << ::testing::PrintToString(labels);
    }
}

}  // namespace
}  // namespace ferrow
