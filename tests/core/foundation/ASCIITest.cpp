/*
 * Checks that trimming and case changes touch ASCII characters only and leave other UTF-8 text as
 * it was.
 */
#include "foundation/ASCII.hpp"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

TEST(ASCII, TrimsTheSixSpacesAndChangesOnlyASCIILetters) {
    // The tab between A and B stays, as only the ends are trimmed.
    EXPECT_EQ(ASCII::trimmed(" \t\n\r\v\fTF128 A\tB \r\n"), "TF128 A\tB");
    EXPECT_EQ(ASCII::trimmed(" \t "), "");
    EXPECT_EQ(ASCII::trimmed("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // U+00A0 is not ASCII white space
    EXPECT_EQ(ASCII::lowercased("NO NAME Ä-Éz09"), "no name Ä-Éz09");
    EXPECT_EQ(ASCII::uppercased("exFAT ä-é 09"), "EXFAT ä-é 09");
}

}  // namespace
}  // namespace ferrow
