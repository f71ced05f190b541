/*
 * Pins the exact wording of the one-line progress summary and the step titles, and the spelling of
 * the style names. Summary cases sit in a table that one loop runs, each row pairing two input
 * strings with the line they must produce together.
 */
#include "foundation/ProgressText.hpp"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

TEST(ProgressText, MinimalLine) {
    struct Case {
        const char* info;
        const char* overall;
        const char* line;
    };
    const Case cases[] = {
        {"62%   118.4MB/s   ETA   0:00:41", "Overall: 3 of 7 folders",
         "62%  ·  118.4MB/s  ·  0:00:41 left  ·  3 of 7 folders"},
        {"12%  5.0MB/s", "", "12%  ·  5.0MB/s"},                      // no ETA: every word kept
        {"12% ETA", "   ", "12%"},                                     // ETA alone only goes away
        {"5% 1.0MB/s ETA calculating…", "", "5%  ·  1.0MB/s  ·  time left: calculating…"},
        {"1% ETA 0:01:00 ETA x", "", "1%  ·  0:01:00 ETA x left"},     // only the first ETA counts
        {"", "Overall: Overall: 2 of 2 folders ", "2 of 2 folders"},   // every label removed, trimmed
        {"eta 0:10", "", "eta  ·  0:10"},                              // the word is case-sensitive
    };
    // Streaming the info text names the failing row, since all rows report from this same line;
    // EXPECT lets later rows run after a failure.
    for (const auto& c : cases) EXPECT_EQ(ProgressText::minimalLine(c.info, c.overall), c.line) << c.info;
}

TEST(ProgressText, StepTitles) {
    EXPECT_EQ(ProgressText::minimalTitles("SD_64", "NAS"),
              (std::vector<std::string>{"Step 1 of 3 · Copying from SD_64", "Step 2 of 3 · Checking the copy",
                                        "Step 3 of 3 · Uploading to NAS"}));
    // Without arguments, step 1 must read "Copying from card".
    EXPECT_EQ(ProgressText::minimalTitles(), ProgressText::minimalTitles("card", "your destination"));
}

TEST(ProgressText, StyleRawValues) {
    EXPECT_EQ(rawValue(ProgressStyle::minimal), "minimal");
    EXPECT_EQ(progressStyle("comprehensive"), ProgressStyle::comprehensive);
    // Matching is case-sensitive, and an unknown name gives a false result instead of a default
    // style.
    EXPECT_FALSE(progressStyle("Minimal"));
}


}  // namespace
}  // namespace ferrow
