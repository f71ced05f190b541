/*
 * Checks how a card is matched to a drone family for its icon: the raw strings and titles of the
 * families, the choice of a family from shortcode, model and role, and the text cleaning. In the
 * choice, a known shortcode settles the answer before the model is looked at, and the model before
 * the role. The tests share no state.
 */
#include "cards/DroneIcon.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace ferrow {

// GoogleTest finds this by argument-dependent lookup, so it has to sit directly in ferrow with
// DroneFamily. Inside the unnamed namespace below, failures would print without the raw value.
void PrintTo(DroneFamily f, std::ostream* os) { *os << rawValue(f); }

namespace {

TEST(DroneFamily, RawValuesTitlesAndConstruction) {
    std::set<std::string_view> raws;
    for (const DroneFamily f : allDroneFamilies) {
        raws.insert(rawValue(f));
        EXPECT_EQ(droneFamilyFromRaw(rawValue(f)), f);
    }
    // The set drops duplicates, so equal sizes mean that no two families share a raw string.
    EXPECT_EQ(raws.size(), allDroneFamilies.size());
    EXPECT_EQ(rawValue(allDroneFamilies.front()), "air");
    EXPECT_EQ(rawValue(allDroneFamilies.back()), "generic");
    EXPECT_EQ(title(DroneFamily::avata360), "DJI Avata 360");
    EXPECT_EQ(title(DroneFamily::osmo), "DJI Osmo Pocket");
    EXPECT_EQ(title(DroneFamily::generic), "Drone");
    EXPECT_EQ(droneFamilyFromRaw("Air"), std::nullopt);
    EXPECT_EQ(droneFamilyFromRaw(""), std::nullopt);
}

TEST(DroneIcon, FamilyFollowsShortcodeThenModelThenRole) {
    struct Case {
        const char* shortcode;
        const char* model;
        const char* role;
        std::optional<DroneFamily> family;
    };
    // A code must match whole once cleaned: "a-3" counts as a3, and "m4p" is not taken for a short
    // "m4pro". A model matches by what it contains, so "Sensor Repair" gives air through its last
    // three letters, and "Avata 360" must win over plain "Avata". A camera model gives nullopt
    // even in the pilot lane.
    const std::vector<Case> cases{
        {"A3S", "", "", DroneFamily::air},
        {"a-3", "", "", DroneFamily::air},
        {"m4pro", "", "", DroneFamily::mavic},
        {"m4p", "", "", DroneFamily::mini},
        {"AV-360", "", "", DroneFamily::avata360},
        {"ggl3", "DJI Avata 2", "fpv", DroneFamily::goggles},
        // The code decides alone, even against the model.
        {"xh2", "DJI Avata 2", "fpv", std::nullopt},
        {"GFX100 II", "", "pilot", std::nullopt},
        // Not an exact code: the model decides.
        {"m3pro", "DJI Mini 3 Pro", "", DroneFamily::mini},
        {"xyz", "DJI Avata 2", "", DroneFamily::avata2},
        {"", "Avata 360", "", DroneFamily::avata360},
        {"", "DJI Avata", "", DroneFamily::avata},
        {"", "Osmo Pocket 3", "", DroneFamily::osmo},
        {"", "Pocket 2", "", DroneFamily::osmo},
        {"", "Neo 2", "", DroneFamily::neo2},
        {"", "DJI Neo", "", DroneFamily::neo},
        {"", "DJI Goggles 3", "", DroneFamily::goggles},
        {"", "Mini 4 Pro", "", DroneFamily::mini},
        {"", "Mavic 3 Classic", "", DroneFamily::mavic},
        {"", "Sensor Repair", "", DroneFamily::air},
        {"", "FUJIFILM X-H2", "pilot", std::nullopt},
        {"", "NIKON D850", "fpv", std::nullopt},
        // Nothing known: the card's lane.
        {"", "", "pilot", DroneFamily::generic},
        {"", "", "fpv", DroneFamily::generic},
        {"", "FC1234", "360", DroneFamily::generic},
        {"", "", "photographer", std::nullopt},
        {"", "", "", std::nullopt},
        {"", "", "Pilot", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DroneIcon::family(c.shortcode, c.model, c.role), c.family)
            << "shortcode '" << c.shortcode << "' model '" << c.model << "' role '" << c.role << "'";
    }
}

TEST(DroneIcon, CleaningKeepsUnicodeLettersAndDigits) {
    EXPECT_EQ(DroneIcon::cleaned("DJI Mini 4 Pro"), "djimini4pro");
    // The no-break space and the # go, while Ä is lowered to ä and kept.
    EXPECT_EQ(DroneIcon::cleaned("Ävata\u00a0#2"), "ävata2");
    EXPECT_EQ(DroneIcon::cleaned(" -_/. "), "");
}

}  // namespace
}  // namespace ferrow
