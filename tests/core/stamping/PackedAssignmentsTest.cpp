// Planned assignments held packed give back exactly what was packed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stamping/PackedAssignments.hpp"

using namespace ferrow;

namespace {

TEST(PackedAssignmentsTest, GivesBackEveryAssignmentAsPacked) {
    using List = std::vector<WriteCheck::Assignment>;
    // The explicit length is needed: built from the literal alone, the string would end at the NUL
    // and hold just "a".
    const std::string nul("a\0b", 3);
    // 127 and 16383 are the largest numbers that fit in 7 and 14 bits, so the lengths around them
    // catch a length prefix that grows one byte too late. "XMP-bw:Pixel" must not be taken for the
    // longer tag it begins, and "xmp:serialnumber" must come back in its own case.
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
        {"tags the steps write to many files beside others, one a known tag's start",
         {{"XMP:SerialNumber", "1581F6Z9C24ABC0012"}, {"XMP-bw:Pixel", "yuv420p"}, {"XMP-bw:PixelFormat", "yuv420p"},
          {"XMP-xmpDM:VideoFrameSizeUnit", "pixel"}, {"XMP-bw:FrameRateMode", ""}, {"xmp:serialnumber", "x"}}},
    };
    for (const auto& c : cases) {
        const PackedAssignments packed = PackedAssignments::of(c.assignments);
        EXPECT_EQ(packed.list(), c.assignments) << c.name;
        // The count must agree with the list, so an assignment with an empty value still counts as
        // one.
        EXPECT_EQ(packed.size(), c.assignments.size()) << c.name;
        EXPECT_EQ(packed.empty(), c.assignments.empty()) << c.name;
    }
}

// A plan holds each clip's assignments until its write; a card has many
// thousands of clips.
TEST(PackedAssignmentsTest, TheTechnicalTagsOfAClipTakeLessThanTheirNames) {
    const std::vector<WriteCheck::Assignment> clip = {
        {"XMP-xmpDM:VideoCompressor", "h264"},  {"XMP-xmpDM:VideoFrameSizeW", "3840"},
        {"XMP-xmpDM:VideoFrameSizeH", "2160"},  {"XMP-xmpDM:VideoFrameSizeUnit", "pixel"},
        {"XMP-xmpDM:VideoFrameRate", "29.97"},  {"XMP-bw:VideoBitRate", "100000000"},
        {"XMP-xmpDM:DurationValue", "12"},      {"XMP-xmpDM:DurationScale", "1"},
        {"XMP-xmpDM:AudioCompressor", "aac"},   {"XMP-bw:PixelFormat", "yuv420p"},
        {"XMP-bw:ContainerFormat", "mov,mp4,m4a,3gp,3g2,mj2"},
    };
    std::size_t names = 0;
    for (const WriteCheck::Assignment& a : clip) names += a.tag.size();
    const PackedAssignments packed = PackedAssignments::of(clip);
    // The names come to 257 characters, so fewer than 128 bytes may be held. The values alone are
    // 67 characters, which leaves too little room to spell the names out.
    EXPECT_LT(packed.heldBytes(), names / 2);
    EXPECT_EQ(packed.list(), clip);
}

// A write's assignments are let go once it landed, by assigning it an
// empty list: the text must go with them.
TEST(PackedAssignmentsTest, AssigningAnotherLetsGoOfTheTextHeld) {
    const std::vector<WriteCheck::Assignment> long_ = {{"Model", std::string(500, 'm')}};
    const std::vector<WriteCheck::Assignment> short_ = {{"Make", "DJI"}};
    PackedAssignments packed = PackedAssignments::of(long_);
    // Without this check the zero expected below would prove nothing, as the text might not have
    // been counted in the first place.
    ASSERT_GT(packed.heldBytes(), 500u);
    packed = {};
    EXPECT_EQ(packed.heldBytes(), 0u);
    EXPECT_TRUE(packed.empty());

    packed = PackedAssignments::of(long_);
    packed = PackedAssignments::of(short_);
    // The list still holds "Make", yet no bytes are reported: text this short is not counted by
    // heldBytes(). A plain string assignment could keep the old 500-character buffer, which would
    // show up here.
    EXPECT_EQ(packed.heldBytes(), 0u);
    EXPECT_EQ(packed.list(), short_);

    PackedAssignments other = PackedAssignments::of(long_);
    // A move must bring the long text across whole; what is left in the source is not looked at.
    packed = std::move(other);
    EXPECT_EQ(packed.list(), long_);
}

}  // namespace
