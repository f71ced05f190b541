/*
 * Checks the fixed vocabulary of lanes and the rules that build on it: the raw text of each lane,
 * the registry's list, the lane chosen for a registry entry and the destination folder. Raw text
 * is matched exactly, without trimming or case folding. The registry and folder rules therefore
 * treat a near miss such as "Pilot" as an unknown lane and fall back to a default.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "foundation/Constants.hpp"
#include "foundation/Lane.hpp"

using namespace ferrow;

TEST(Lane, RawValuesRoundTripInDeclarationOrder) {
    const char* expected[] = {"fpv", "pilot", "photographer", "360"};
    // Checked first because the loop below indexes `expected` by the size of allLanes.
    ASSERT_EQ(allLanes.size(), 4u);
    for (std::size_t i = 0; i < allLanes.size(); ++i) {
        EXPECT_EQ(rawValue(allLanes[i]), expected[i]);
        EXPECT_EQ(laneFromRaw(expected[i]), allLanes[i]);
    }
}

TEST(Lane, OnlyExactRawValuesMakeALane) {
    for (const char* raw : {"threeSixty", "FPV", "Pilot", "", " fpv", "fpv ", "360 ", "photo"}) {
        EXPECT_EQ(laneFromRaw(raw), std::nullopt) << '"' << raw << '"';
    }
}

TEST(Constants, RegistryLanesAreTheLaneVocabulary) {
    std::set<std::string> raws;
    for (Lane lane : allLanes) raws.emplace(rawValue(lane));
    // Comparing sets leaves the order free, but a lane added to only one of the two lists fails
    // here.
    EXPECT_EQ(std::set<std::string>(Constants::lanes.begin(), Constants::lanes.end()), raws);
}

TEST(Constants, LaneOfARegistryEntry) {
    struct Case {
        // nullopt means the entry has no lane field. An empty field is a separate case with the
        // same outcome: the shortcode decides.
        std::optional<std::string> laneField;
        const char* shortcode;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, "neo2", "fpv"},         // fpv shortcode, no lane field
        {std::nullopt, "av360", "fpv"},
        {std::nullopt, "mini4", "pilot"},      // any other shortcode
        {std::nullopt, "NEO2", "pilot"},       // shortcodes compare exactly
        {"360", "mini4", "360"},               // a valid lane field wins
        {"photographer", "neo", "photographer"},
        {"FPV", "neo", "fpv"},                 // an invalid lane field counts as none
        {"FPV", "mini4", "pilot"},
        {"", "av2", "fpv"},
        {"threeSixty", "x", "pilot"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Constants::registryEntryLane(c.laneField, c.shortcode), c.expected)
            << c.laneField.value_or("<none>") << " / " << c.shortcode;
    }
    EXPECT_TRUE(Constants::isRegistryLane("360"));
    EXPECT_FALSE(Constants::isRegistryLane("Pilot"));
}

TEST(Constants, DestinationFolderOfALane) {
    // Anything but the exact texts 360, fpv and pilot ends in Photographs, the empty text
    // included, so every input gets a folder.
    const std::pair<const char*, const char*> cases[] = {
        {"360", "360"},           {"fpv", "FPV"},          {"pilot", "Pilots"},
        {"photographer", "Photographs"}, {"Pilot", "Photographs"}, {"drone", "Photographs"},
        {"", "Photographs"},
    };
    for (const auto& [lane, folder] : cases) EXPECT_EQ(Constants::destinationFolder(lane), folder) << lane;
}
