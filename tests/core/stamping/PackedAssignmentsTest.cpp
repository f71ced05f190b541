// Planned assignments held packed give back exactly what was packed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stamping/PackedAssignments.hpp"

using namespace ferrow;

namespace {

TEST(PackedAssignmentsTest, GivesBackEveryAssignmentAsPacked) {
    using List = std::vector<WriteCheck::Assignment>;
    const std::string nul("a\0b", 3);
    const struct {
        const char* name;
        List assignments;
    } cases[] = {
        {"none", {}},
        {"one", {{"XMP-xmpDM:VideoCompressor", "h264"}}},
        {"an empty value", {{"XMP-bw:PixelFormat", ""}, {"Make", "DJI"}}},
        {"lengths either side of one length byte",
         {{std::string(127, 't'), std::string(128, 'v')}, {std::string(129, 'u'), std::string(16383, 'w')},
          {"Model", std::string(16384, 'x')}}},
        {"non-ASCII and a NUL", {{"Model", "Cámara \u00d7 \u6444\u50cf"}, {"SerialNumber", nul}}},
    };
    for (const auto& c : cases) {
        const PackedAssignments packed = PackedAssignments::of(c.assignments);
        EXPECT_EQ(packed.list(), c.assignments) << c.name;
        EXPECT_EQ(packed.size(), c.assignments.size()) << c.name;
        EXPECT_EQ(packed.empty(), c.assignments.empty()) << c.name;
    }
}

}  // namespace
