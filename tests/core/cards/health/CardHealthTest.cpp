/*
 * Checks the rules that turn a card's S.M.A.R.T. status, recent ingests, user flags and name
 * warning into a level and a sentence. The functions work on plain values, so no database is
 * involved: base() judges status and sessions, and evaluate() lays the flags and then the warning
 * over that verdict. Session lists run newest first, and the expected results depend on it.
 * Verdicts are compared whole, wording included.
 */
#include "cards/health/CardHealth.hpp"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

using Level = CardHealthLevel;

// The good run that the next three helpers start from; each spoils one field, so each kind of bad
// run is tested by itself.
CardIngest clean(std::optional<double> mbps = std::nullopt) {
    CardIngest s;
    s.outcome = "success";
    s.pass2Clean = true;
    s.pass1Mbps = mbps;
    return s;
}

CardIngest mismatch() {
    CardIngest s = clean();
    s.pass2Clean = false;
    return s;
}

CardIngest failed() {
    CardIngest s = clean();
    s.outcome = "failure";
    return s;
}

// The outcome stays "success" here: failures counted within a run make it bad on their own.
CardIngest withFailures() {
    CardIngest s = clean();
    s.failures = 2;
    return s;
}

std::vector<CardIngest> cleanRuns(int n) { return std::vector<CardIngest>(static_cast<std::size_t>(n), clean()); }

TEST(CardHealth, LevelsAndTheirTexts) {
    for (Level level : {Level::green, Level::yellow, Level::red, Level::unknown}) {
        EXPECT_EQ(cardHealthLevel(rawValue(level)), level);
    }
    EXPECT_EQ(rawValue(Level::yellow), "yellow");
    // The lookup is case-sensitive, and an unknown text gives no level instead of a default.
    EXPECT_EQ(cardHealthLevel("Green"), std::nullopt);
}

TEST(CardHealth, BaseVerdicts) {
    // The two bad runs are appended as the 11th and 12th newest, just outside the ten that are
    // judged. In front of the list they would make the card red.
    std::vector<CardIngest> twelve = cleanRuns(10);
    twelve.push_back(mismatch());
    twelve.push_back(failed());
    struct Case {
        const char* name;
        std::string smart;
        std::vector<CardIngest> sessions;
        CardHealth::Verdict verdict;
    };
    // Status is matched without regard to case or surrounding blanks, but quoted as received. One
    // bad run among the recent ones is yellow, two are red. The speed check sets the newest speed
    // against the earlier ones: 40 against 100, 90 and 80, whose usual is 90. Missing and zero
    // speeds are skipped, and three usable speeds are too few. Figures are cut, not rounded, so
    // 40.9 reads as 40.
    const Case cases[] = {
        {"status failing", "Failing", cleanRuns(3), {Level::red, "The system reports S.M.A.R.T. status “Failing”."}},
        {"status kept untrimmed", " Bad ", {}, {Level::red, "The system reports S.M.A.R.T. status “ Bad ”."}},
        {"verified any case", " VeriFied\t", cleanRuns(2),
         {Level::green, "S.M.A.R.T. verified and the last 2 ingests were clean."}},
        {"not supported is neutral", "Not Supported", {}, {Level::unknown, "No ingests recorded yet."}},
        {"verified without runs", "Verified", {}, {Level::green, "S.M.A.R.T. verified; no ingests recorded yet."}},
        {"one mismatch of three", "", {clean(), mismatch(), clean()},
         {Level::yellow, "One of the last 3 ingests had a failure or a verification mismatch."}},
        {"two bad", "", {failed(), withFailures(), clean()},
         {Level::red, "2 of the last 3 ingests had a failure or a verification mismatch."}},
        {"bad runs beyond the last ten", "", twelve, {Level::green, "The last 10 ingests were clean."}},
        {"speed drop", "", {clean(40), clean(100), clean(90), clean(80)},
         {Level::yellow, "The last read speed (40 MB/s) is well under this card's usual 90 MB/s."}},
        {"speeds cut to whole numbers", "", {clean(40.9), clean(), clean(0), clean(100.7), clean(90.6), clean(80)},
         {Level::yellow, "The last read speed (40 MB/s) is well under this card's usual 90 MB/s."}},
        {"three speeds are no trend", "", {clean(10), clean(100), clean(90)},
         {Level::green, "The last 3 ingests were clean."}},
        {"no runs", "", {}, {Level::unknown, "No ingests recorded yet."}},
    };
    for (const Case& c : cases) EXPECT_EQ(CardHealth::base(c.smart, c.sessions), c.verdict) << c.name;
}

TEST(CardHealth, FlagsAndNameWarning) {
    const std::string both = "You noted that it stopped recording early and halted a hyper-lapse early.";
    const std::string stopped = "You noted that it stopped recording prematurely.";
    const std::string hyper = "You noted that a hyper-lapse sequence halted too soon.";
    const std::string warning = "The name says about 64 GB but the card measures 128 GB.";
    const std::string yellowWhy = "One of the last 2 ingests had a failure or a verification mismatch.";
    // One bad run of two gives yellow, the level at which added sentences are joined on instead of
    // replacing the reason.
    const std::vector<CardIngest> yellowRuns{mismatch(), clean()};
    const std::string redWhy = "The system reports S.M.A.R.T. status “Failing”.";
    struct Case {
        const char* name;
        std::string smart;
        std::vector<CardIngest> sessions;
        bool stopped, hyperlapse;
        std::optional<std::string> warning;
        CardHealth::Verdict verdict;
    };
    // Two flags force red and push out a yellow reason, but follow a red one. A single flag or a
    // warning lifts green or unknown to yellow with its own text, is appended on yellow, and
    // changes nothing on red. Flags go first: one flag turns green into yellow, so the warning is
    // then appended to it.
    const Case cases[] = {
        {"both flags on yellow", "", yellowRuns, true, true, std::nullopt, {Level::red, both}},
        {"both flags on red", "Failing", {}, true, true, std::nullopt, {Level::red, redWhy + " " + both}},
        {"one flag on red", "Failing", {}, true, false, std::nullopt, {Level::red, redWhy}},
        {"one flag on unknown", "", {}, false, true, std::nullopt, {Level::yellow, hyper}},
        {"one flag on green", "", cleanRuns(1), true, false, std::nullopt, {Level::yellow, stopped}},
        {"one flag on yellow", "", yellowRuns, true, false, std::nullopt, {Level::yellow, yellowWhy + " " + stopped}},
        {"warning on yellow", "", yellowRuns, false, false, warning, {Level::yellow, yellowWhy + " " + warning}},
        {"warning on green", "", cleanRuns(2), false, false, warning, {Level::yellow, warning}},
        {"flag then warning", "", cleanRuns(2), true, false, warning, {Level::yellow, stopped + " " + warning}},
        {"warning on red", "Failing", {}, false, false, warning, {Level::red, redWhy}},
    };
    for (const Case& c : cases) {
        // The two flags are adjacent bools, so swapping them would still compile; the single-flag
        // cases would catch it.
        EXPECT_EQ(CardHealth::evaluate(c.smart, c.sessions, c.stopped, c.hyperlapse, c.warning), c.verdict) << c.name;
    }
}

}  // namespace
}  // namespace ferrow
