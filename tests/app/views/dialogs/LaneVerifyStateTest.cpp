// The lane verification sheet: which units it lists, how many the switch
// would add, and that picks survive the switch but only listed units'
// picks are handed on.

#include "app/views/dialogs/LaneVerifyState.hpp"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

// The key is filled by position: serial, the id up to its first dot ("a3s" for "a3s.1"), a fixed
// "1", "desc" and the lane. Serial and id do different jobs below: load() is given the serials
// that were seen, while pick() and changes() go by id. The lane is written to both the key and the
// device, so the two agree.
FleetDevice unit(const std::string& id, const std::string& serial, const std::string& lane) {
    FleetDevice d;
    d.id = id;
    d.name = "Unit " + id;
    d.keys = {{serial, id.substr(0, id.find('.')), "1", "desc", lane}};
    d.lane = lane;
    return d;
}

// The order matters, because the second test reads devices[1] as a3s.2 and devices[2] as o4.1.
const std::vector<FleetDevice> fleet = {unit("a3s.1", "S1", "fpv"), unit("a3s.2", "S2", "pilot"),
                                        unit("o4.1", "S3", "360")};

TEST(LaneVerifyState, ListsTheSeenUnitsAndCountsTheOthers) {
    struct Case {
        const char* what;
        std::set<std::string> seen;
        bool manual;
        bool showAll;
        std::size_t listed;
        int hidden;
    };
    // The hidden count depends on the seen serials alone. With {"S2"} it is 2 whether one unit is
    // listed or, through showAll or manual, all three.
    const Case cases[] = {
        {"no units at all", {}, false, false, 0, 3},
        {"one seen", {"S2"}, false, false, 1, 2},
        {"all seen: no switch", {"S1", "S2", "S3"}, false, false, 3, 0},
        {"switch on", {"S2"}, false, true, 3, 2},
        {"opened by hand lists all, switch still offered", {"S2"}, true, false, 3, 2},
    };
    for (const auto& c : cases) {
        LaneVerifyState s;
        s.manual = c.manual;
        s.showAll = c.showAll;
        // Both flags are set before load(), which builds the list that is checked right after it.
        s.load(fleet, c.seen);
        EXPECT_EQ(s.devices.size(), c.listed) << c.what;
        EXPECT_EQ(s.hidden, c.hidden) << c.what;
        EXPECT_EQ(s.showsToggle(), c.hidden >= 1) << c.what;
    }
    // An empty fleet differs from the first row above: there nobody was seen and three units wait
    // behind the switch, here there is nothing to add.
    LaneVerifyState empty;
    empty.load({}, {});
    EXPECT_TRUE(empty.devices.empty());
    EXPECT_FALSE(empty.showsToggle());
}

TEST(LaneVerifyState, PicksSurviveTheSwitchButOnlyListedUnitsAreHandedOn) {
    LaneVerifyState s;
    s.showAll = true;
    s.load(fleet, {"S1"});
    ASSERT_EQ(s.devices.size(), 3u);
    // The 2 stands for S2 and S3, counted as "more" although the switch has already listed them.
    EXPECT_EQ(s.toggleText(), "Show all fleet devices (2 more)");
    s.pick("a3s.1", "fpv");  // its own lane again: still a pick
    s.pick("o4.1", "photographer");
    // A pick goes before the unit's own lane, "360" here. The unit without a pick, checked next,
    // falls back to its fleet lane.
    EXPECT_EQ(s.laneShown(s.devices[2]), "photographer");
    EXPECT_EQ(s.laneShown(s.devices[1]), "pilot");

    s.showAll = false;
    s.load(fleet, {"S1"});
    ASSERT_EQ(s.devices.size(), 1u);
    EXPECT_EQ(s.lanes.size(), 2u) << "picks stay across reloads";
    // Both picks are still stored, but o4.1 is no longer in devices and is left out. The pick for
    // a3s.1 is kept even though it equals the lane the unit already has.
    EXPECT_EQ(s.changes(), (std::map<std::string, std::string>{{"a3s.1", "fpv"}}));

    s.showAll = true;
    s.load(fleet, {"S1"});
    ASSERT_EQ(s.devices.size(), 3u);
    EXPECT_EQ(s.laneShown(s.devices[2]), "photographer");
    // Listing o4.1 again is enough to bring its pick back into the changes, with no new call to
    // pick().
    EXPECT_EQ(s.changes().size(), 2u);
}

}  // namespace
}  // namespace ferrow
