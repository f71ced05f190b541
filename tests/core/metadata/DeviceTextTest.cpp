#include <gtest/gtest.h>

#include "metadata/DeviceText.hpp"

using namespace ferrow;

TEST(DeviceText, TrimsUnicodeWhiteSpaceAndLineBreaksAtTheEndsOnly) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"  DJI  ", "DJI"},
        {"\t\r\n FC 8482 \n\n", "FC 8482"},
        {"\xC2\xA0Mini\xE3\x80\x80", "Mini"},              // no-break and ideographic spaces
        {"\xE2\x80\xA8" "A\xE2\x80\xA9", "A"},            // line and paragraph separators
        {"\xE2\x80\x8B" "A", "\xE2\x80\x8B" "A"},         // zero-width space is no white space
        {" \xFF ", "\xFF"},                               // an invalid byte stops the trim
        {" \n\t ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceText::trimmed(c.in), c.out) << c.in;
    EXPECT_EQ(DeviceText::removingWhitespace(" Mini\xC2\xA0" "4\tPro \xFF"), "Mini4Pro\xFF");
    EXPECT_EQ(DeviceText::lowercased("DJI Mini"), "dji mini");
    EXPECT_EQ(DeviceText::lowercased("\xC3\x89" "CLAIR"), "\xC3\xA9" "clair");  // ÉCLAIR
}
