/*
 * Checks the JSON file that keeps a health record for each card name. A call to record updates one
 * member from an optional pass-2 result and an optional speed, and stamps the time it was seen.
 * The tests then load the file again and compare the member, its key order or the exact text.
 * Injected clocks make the timestamps predictable, so the number of clock readings per call is
 * part of what is checked.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "cards/CardHealthStore.hpp"
#include "support/FixedClock.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using ferrow::test::fixedClock;
using ferrow::test::readFile;
using ferrow::test::TempFolder;
using ferrow::test::writeFile;

namespace {

// A clock whose local time advances one minute per reading.
Clock steppingClock() {
    // Shared, so copies of the lambda inside the Clock go on with the same count instead of each
    // starting at zero.
    auto minute = std::make_shared<int>(0);
    return Clock(
        [minute] {
            char buf[32];
            std::snprintf(buf, sizeof buf, "2024-03-05T10:%02d:00", (*minute)++ % 60);
            return std::string(buf);
        },
        [] { return std::string("unused"); }, [] { return std::string("unused"); });
}

// Loads through the store again, so it sees what was saved. An unknown card gives an empty object,
// and the comparison fails instead of the test crashing.
JSONObject member(const CardHealthStore& store, const std::string& card) {
    auto m = store.store.load().getObject(card);
    return m ? *m : JSONObject{};
}

}  // namespace

TEST(CardHealthStore, StreakAndMismatchHistory) {
    TempFolder tmp;
    CardHealthStore health(tmp / "card-health.json", steppingClock());

    ASSERT_TRUE(health.record("CARD-A", true, std::nullopt));
    // Compares the whole text, which fixes the indent, the key order, the null for no mismatch and
    // the missing final newline.
    EXPECT_EQ(readFile(health.store.path()),
              "{\n"
              "  \"CARD-A\": {\n"
              "    \"p2_clean_streak\": 1,\n"
              "    \"p2_ever_mismatch\": false,\n"
              "    \"p2_last_mismatch\": null,\n"
              "    \"p1_mbps_samples\": [],\n"
              "    \"last_seen\": \"2024-03-05T10:00:00\"\n"
              "  }\n"
              "}");

    ASSERT_TRUE(health.record("CARD-A", true, std::nullopt));
    EXPECT_EQ(member(health, "CARD-A").getInt("p2_clean_streak"), 2);

    // Minutes 00 and 01 went to the two clean records. A mismatch reads the clock twice: 10:02 for
    // p2_last_mismatch, then 10:03 for last_seen.
    ASSERT_TRUE(health.record("CARD-A", false, std::nullopt));
    JSONObject m = member(health, "CARD-A");
    EXPECT_EQ(m.getInt("p2_clean_streak"), 0);
    EXPECT_EQ(m.getBool("p2_ever_mismatch"), true);
    EXPECT_EQ(m.getString("p2_last_mismatch"), "2024-03-05T10:02:00");
    EXPECT_EQ(m.getString("last_seen"), "2024-03-05T10:03:00");

    // A clean pass starts the streak again at 1 but does not wipe the history: the mismatch flag
    // and its time stay.
    ASSERT_TRUE(health.record("CARD-A", true, std::nullopt));
    m = member(health, "CARD-A");
    EXPECT_EQ(m.getInt("p2_clean_streak"), 1);
    EXPECT_EQ(m.getBool("p2_ever_mismatch"), true);
    EXPECT_EQ(m.getString("p2_last_mismatch"), "2024-03-05T10:02:00");
}

TEST(CardHealthStore, SpeedSamplesAreRoundedAndWindowed) {
    TempFolder tmp;
    CardHealthStore health(tmp / "card-health.json", fixedClock());
    // Twelve speeds go in and the last ten remain, so 1 and 2 drop out from the front. Whole
    // numbers are stored as floating point.
    for (int speed = 1; speed <= 12; ++speed) ASSERT_TRUE(health.record("CARD-A", std::nullopt, speed));
    EXPECT_EQ(member(health, "CARD-A").get("p1_mbps_samples")->dumps(),
              "[3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0]");

    // Samples are rounded to two decimals: 45.678 becomes 45.68, 0.005 goes up to 0.01 and
    // 12.344999 goes down to 12.34.
    for (double speed : {45.678, 100.0, 0.005, 12.344999}) ASSERT_TRUE(health.record("CARD-B", std::nullopt, speed));
    EXPECT_EQ(member(health, "CARD-B").get("p1_mbps_samples")->dumps(), "[45.68, 100.0, 0.01, 12.34]");
}

TEST(CardHealthStore, ExistingMembersKeepTheirPlaceOrderAndOtherKeys) {
    TempFolder tmp;
    CardHealthStore health(tmp / "card-health.json", fixedClock("2024-03-05T14:07:09"));
    writeFile(health.store.path(),
              R"({"OLD": {"last_seen": "x", "note": "keep", "p2_clean_streak": "bad",)"
              R"( "p1_mbps_samples": {"not": "array"}}, "NEXT": {}})");

    // Neither a pass-2 result nor a speed: only last_seen changes.
    ASSERT_TRUE(health.record("NEW", std::nullopt, std::nullopt));
    // A card seen for the first time gets the full set of keys with their defaults, even when
    // there is nothing to record but the time.
    EXPECT_EQ(member(health, "NEW").dumps(),
              R"({"p2_clean_streak": 0, "p2_ever_mismatch": false, "p2_last_mismatch": null,)"
              R"( "p1_mbps_samples": [], "last_seen": "2024-03-05T14:07:09"})");

    // Values of the wrong type count as their defaults.
    ASSERT_TRUE(health.record("OLD", true, 2.5));
    // The text "bad" counts as a streak of 0, so one clean pass gives 1, and the object in place
    // of the samples counts as an empty list. Mismatch keys that were absent are not added by a
    // clean pass.
    EXPECT_EQ(member(health, "OLD").dumps(),
              R"({"last_seen": "2024-03-05T14:07:09", "note": "keep", "p2_clean_streak": 1,)"
              R"( "p1_mbps_samples": [2.5]})");
    // Updating OLD does not move it to the end; NEW was appended after the members already in the
    // file.
    EXPECT_EQ(health.cardNames(), (std::vector<std::string>{"OLD", "NEXT", "NEW"}));
}
