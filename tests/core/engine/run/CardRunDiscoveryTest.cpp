#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/CardRole.hpp"
#include "engine/run/CardRunDiscovery.hpp"

namespace ferrow {
namespace {

// The device part of the card line: shortcode and model, each only when
// known; goggles that record under the encoder's default name are named as
// goggles, whatever its case, and only when their index says so.
TEST(CardRunDiscovery, TheCardLineNamesTheDeviceByShortcodeAndModel) {
    struct Case {
        std::string shortcode, model;
        bool goggles;
        std::string description;
    };
    for (const Case& c : std::vector<Case>{
             {"AVA2", "DJI Avata 2", false, "AVA2 DJI Avata 2"},
             {"", "DJI Avata 2", false, "DJI Avata 2"},
             {"AVA2", "", false, "AVA2"},
             {"", "", true, ""},
             {"", "default encoding", true, "DJI Goggles"},
             {"G3", "Default Encoding", true, "G3 DJI Goggles"},
             {"", "default encoding", false, "default encoding"},
             {"", "DJI O4", true, "DJI O4"},
         }) {
        CardRole role;
        role.shortcode = c.shortcode;
        role.model = c.model;
        EXPECT_EQ(CardRunDiscovery::describeDevice(role, c.goggles), c.description)
            << "[" << c.shortcode << "] [" << c.model << "] goggles=" << c.goggles;
    }
}

}  // namespace
}  // namespace ferrow
