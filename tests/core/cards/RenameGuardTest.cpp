/*
 * Checks the notes by which a rename or an eject is recognised as the program's own. Noting a name
 * starts its time window, and a later question with that name and a window length is answered from
 * the note's age.
 */
#include "cards/RenameGuard.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace ferrow {
namespace {

// A guard on a clock the test moves by hand.
struct ManualGuard {
    std::chrono::steady_clock::time_point now{};
    // The guard asks the lambda for the time, and the lambda holds this object's address, so a
    // ManualGuard must not be copied or moved.
    RenameGuard guard{[this] { return now; }};
    void advance(double seconds) {
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
};

TEST(RenameGuard, ARenameIsExpectedWithinItsWindowOnly) {
    ManualGuard m;
    m.guard.expect("SD128_AVA");
    m.advance(100);
    EXPECT_TRUE(m.guard.isExpected("SD128_AVA", 180));
    EXPECT_TRUE(m.guard.isExpected("SD128_AVA", 180)) << "a match stays noted";
    m.advance(100);  // 200 s after the rename
    EXPECT_FALSE(m.guard.isExpected("SD128_AVA", 180));
    // The age is still 200 s, well inside 1000 s, so a note that had merely been hidden would
    // match again here.
    EXPECT_FALSE(m.guard.isExpected("SD128_AVA", 1000)) << "an expired note was dropped, not just hidden";
}

TEST(RenameGuard, ANoteExactlyAsOldAsTheWindowIsGone) {
    ManualGuard m;
    m.guard.expectEject("CARD");
    m.advance(120);
    // The window's end is not part of it: 120 s old against 120 s is already too late.
    EXPECT_FALSE(m.guard.ejectWasOurs("CARD", 120));
}

TEST(RenameGuard, NamesCompareInUpperCaseIncludingNonASCII) {
    ManualGuard m;
    m.guard.expect("sd128_ava");
    m.guard.expectEject("Grüße");
    EXPECT_TRUE(m.guard.isExpected("SD128_AVA", 180));
    // The ß becomes SS in upper case, so the names match only with full Unicode case mapping, not
    // letter by letter.
    EXPECT_TRUE(m.guard.ejectWasOurs("GRÜSSE", 120));
    EXPECT_FALSE(m.guard.isExpected("SD128_AV", 180));
}

TEST(RenameGuard, RenamesAndEjectsAreSeparateNotes) {
    ManualGuard m;
    m.guard.expect("A");
    m.guard.expectEject("B");
    EXPECT_FALSE(m.guard.ejectWasOurs("A", 120));
    EXPECT_FALSE(m.guard.isExpected("B", 180));
    EXPECT_TRUE(m.guard.ejectWasOurs("B", 120));
}

}  // namespace
}  // namespace ferrow
