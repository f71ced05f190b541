#include "identity/FleetLaneMap.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "identity/FleetRegistryStore.hpp"
#include "identity/RegistryDB.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

// The lane map keeps every merged key, with only its entry's shortcode and
// lane, and is read afresh on every call.
TEST(FleetLaneMap, CarriesEveryRegistryKeyWithShortcodeAndLane) {
    test::TempFolder dir;
    for (const std::shared_ptr<RegistryDB>& db : {std::shared_ptr<RegistryDB>(), RegistryDB::inMemory()}) {
        SCOPED_TRACE(db ? "database" : "files");
        const FleetRegistryStore store(dir / "system.zsh", dir / (db ? "overlay-db.zsh" : "overlay.zsh"), std::nullopt,
                                       db, "tester");
        EXPECT_EQ(store.laneMap(), FleetLaneMap{});
        ASSERT_TRUE(store.writeOverlayEntry("1581F6Z9C253D00A", "av2", "3", "Avata 2 #3", "fpv", false).ok());
        ASSERT_TRUE(store.writeOverlayEntry("Mini4Pro", "m4p", "0", "every Mini 4 Pro", "pilot", false).ok());
        const FleetLaneMap expected{{"1581F6Z9C253D00A", {"av2", "fpv"}}, {"Mini4Pro", {"m4p", "pilot"}}};
        EXPECT_EQ(store.laneMap(), expected);
        EXPECT_EQ(store.laneMap().size(), store.merged().size());
    }
}

}  // namespace
}  // namespace ferrow
