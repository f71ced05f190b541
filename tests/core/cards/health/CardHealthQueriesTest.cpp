/*
 * Runs the card health database against a real SQLite file and checks what comes back: list order
 * and totals, vendor names, merge candidates, merging, edits and forgetting. The fixture opens a
 * fresh database per test, small helpers build the rows, and the tests read them back through
 * cards() or through plain SQL on the same connection. Times are passed in as ISO text, so the
 * expected order comes from the test data and not from the clock. The last two tests need no
 * database: they check the capacity guessed from a name and the values a card record derives from
 * its own fields.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "cards/health/CardHealthBackfill.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::TempFolder;

// Maker and product stay fixed, so the serial alone tells two of these cards apart.
CardHardwareInfo facts(const std::string& serial) {
    CardHardwareInfo hw;
    hw.mfrID = 0x1b;
    hw.serial = serial;
    hw.productName = "EVO";
    return hw;
}

// The outcome is "success" because a cancelled run does not become the card's last ingest. A
// missing speed stays distinct from a speed of 0, and the list tests use both.
CardIngest session(const std::string& started, std::optional<double> mbps = std::nullopt, std::string unit = "") {
    CardIngest s;
    s.started = started;
    s.ended = started;
    s.outcome = "success";
    s.pass1Mbps = mbps;
    s.droneUnit = std::move(unit);
    return s;
}

class CardHealthQueriesTest : public ::testing::Test {
protected:
    // A card seen once under its own name and UUID, of a kind and size.
    std::int64_t card(const std::string& label, const std::string& kind, std::int64_t bytes,
                      const std::string& seen = "2024-03-01T10:00:00Z") {
        // No hardware facts are passed, so the card is known by label and UUID only. The UUID is
        // built from the label, which means a second call with the same label finds the same row
        // again; the listing test relies on this.
        return db->upsertCard(std::nullopt, label, "U-" + label, bytes, kind, seen, false);
    }
    // Keeps the order of the list, so comparing the result also checks the sorting.
    std::vector<std::int64_t> ids(const std::vector<CardRecord>& list) {
        std::vector<std::int64_t> out;
        for (const CardRecord& c : list) out.push_back(c.id);
        return out;
    }
    // Must stay above db: members are initialised in declaration order, and db's path comes from
    // this folder. Destruction runs in reverse, so the fixture lets go of the database before the
    // folder.
    TempFolder tmp;
    std::shared_ptr<CardHealthDB> db = CardHealthDB::open((tmp / "cards.sqlite").string()).db;
};

// The ingested cards lead by newest ingest (January 2024, then January 2023), although the two
// never ingested were seen later than both. Those two follow by last sighting, June before May.
TEST_F(CardHealthQueriesTest, TheListPutsIngestedCardsFirstAndComputesSpeedAndDevice) {
    const auto seenToday = card("NEVER", "sd", 0, "2024-06-01T10:00:00Z");
    const auto lastYear = card("OLD", "sd", 0, "2023-01-01T10:00:00Z");
    const auto recent = card("NEW", "tf_drone", 0, "2024-01-01T10:00:00Z");
    const auto seenEarlier = card("EARLIER", "sd", 0, "2024-05-01T10:00:00Z");
    db->record(session("2023-01-01T10:00:00Z", 40), lastYear);
    db->record(session("2024-01-01T10:00:00Z", 0, "A3S"), recent);
    db->record(session("2024-01-02T10:00:00Z", 60), recent);
    db->record(session("2024-01-03T10:00:00Z", 90, ""), recent);
    db->record(session("2024-01-04T10:00:00Z", std::nullopt, ""), recent);

    const auto all = db->cards();
    EXPECT_EQ(ids(all), (std::vector<std::int64_t>{recent, lastYear, seenToday, seenEarlier}));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].sessions, 4);
    // (60 + 90) / 2 = 75. Counting the 0 as a speed would give 150 / 3 = 50.
    EXPECT_EQ(all[0].avgMbps, 75.0);  // 0 and missing speeds left out
    // The code comes from the oldest of the four sessions, because the three later ones name no
    // unit. An empty unit must not hide an earlier one.
    EXPECT_EQ(all[0].droneCode, "A3S");
    EXPECT_EQ(all[2].sessions, 0);
    EXPECT_EQ(all[2].avgMbps, std::nullopt);
    EXPECT_EQ(all[2].droneCode, "");
    EXPECT_EQ(ids(db->cards(std::set<std::string>{"tf_drone"})), (std::vector<std::int64_t>{recent}));
}

// The list reads the cards, their session totals and their devices in
// separate walks and puts them together; the result must be what the one
// statement that computes everything per card and sorts gives, ties
// included (cards seen or ingested at the same moment keep the order of
// their ids).
TEST_F(CardHealthQueriesTest, TheListMatchesTheOneStatementListing) {
    struct Run {
        std::string started;
        std::optional<double> mbps;
        std::string unit;
    };
    struct Case {
        std::string label, kind, seen;
        std::vector<Run> runs;
    };
    // Rows are inserted in this order, so it decides the ids and with them the expected order of
    // ties. MANY records its runs out of time order: its device is NEWEST, from 9 January, as the
    // run of 10 January has no unit, and its average is (30 + 45.5) / 2 = 37.75, as 0, missing and
    // -1 do not count.
    const Case cases[] = {
        {"NEVER_B", "sd", "2024-05-01T10:00:00Z", {}},
        {"TIED_1", "tf_drone", "2024-02-01T10:00:00Z", {{"2024-02-01T09:00:00Z", 50, "A3S"}}},
        {"NEVER_A", "sd", "2024-05-01T10:00:00Z", {}},
        {"MANY", "tf_drone", "2024-03-01T10:00:00Z",
         {{"2024-01-05T10:00:00Z", 30, ""},
          {"2024-01-02T10:00:00Z", 0, "OLD"},
          {"2024-01-09T10:00:00Z", std::nullopt, "NEWEST"},
          {"2024-01-07T10:00:00Z", 45.5, "MID"},
          {"2024-01-10T10:00:00Z", -1, ""}}},
        {"TIED_2", "sd", "2024-02-01T10:00:00Z", {{"2024-02-01T09:00:00Z", std::nullopt, ""}}},
        {"NEVER_C", "unknown", "2024-06-01T10:00:00Z", {}},
        {"ZERO_ONLY", "tf_osmo", "2023-12-01T10:00:00Z", {{"2023-11-30T10:00:00Z", 0, "OSMO"}}},
        {"TIED_3", "tf_drone", "2024-02-01T10:00:00Z", {{"2024-02-01T09:00:00Z", 70, ""}}},
    };
    for (const Case& c : cases) {
        const auto id = card(c.label, c.kind, 0, c.seen);
        for (const Run& r : c.runs) db->record(session(r.started, r.mbps, r.unit), id);
    }
    // A cancelled run counts in the totals but is not the card's last ingest.
    CardIngest cancelled = session("2024-07-01T10:00:00Z", 80, "LATE");
    cancelled.outcome = "cancelled";
    db->record(cancelled, card("NEVER_A", "sd", 0, "2024-05-01T10:00:00Z"));

    // The reference result. "last_ingest IS NULL" yields 0 or 1, which puts ingested cards first,
    // and the id settles ties. Sorting the times as text works because they share one fixed-width
    // ISO form. A card without usable speeds or units gets NULL from the subqueries, not a row
    // less.
    const auto expected = db->sql().query(
        "SELECT c.id, c.current_label, c.kind, "
        "(SELECT COUNT(*) FROM sessions s WHERE s.card_id = c.id) AS n, "
        "(SELECT AVG(s.pass1_mbps) FROM sessions s WHERE s.card_id = c.id AND s.pass1_mbps > 0) AS avg_mbps, "
        "(SELECT s.drone_unit FROM sessions s WHERE s.card_id = c.id AND s.drone_unit != '' "
        "ORDER BY s.started DESC LIMIT 1) AS drone_code "
        "FROM cards c ORDER BY (c.last_ingest IS NULL), c.last_ingest DESC, c.last_seen DESC, c.id");
    // Equal counts also show that the second sighting of NEVER_A above reused its row.
    ASSERT_EQ(expected.size(), std::size(cases));
    // No set means no filter. The second round checks that filtering by kind drops cards without
    // disturbing the order of the rest.
    for (const std::optional<std::set<std::string>>& kinds :
         {std::optional<std::set<std::string>>{}, std::optional<std::set<std::string>>{{"tf_drone", "unknown"}}}) {
        std::vector<std::tuple<std::int64_t, std::string, int, std::optional<double>, std::string>> want, got;
        for (const SQLRow& row : expected) {
            if (kinds && !kinds->count(*row.string("kind"))) continue;
            // The averages are compared exactly, which works because these speeds give values a
            // double holds exactly, such as 37.75. A NULL device code becomes the empty string
            // that the card record uses.
            want.emplace_back(*row.int64("id"), *row.string("current_label"),
                              static_cast<int>(*row.int64("n")), row.doubleValue("avg_mbps"),
                              row.string("drone_code").value_or(""));
        }
        for (const CardRecord& c : db->cards(kinds)) got.emplace_back(c.id, c.label, c.sessions, c.avgMbps, c.droneCode);
        EXPECT_EQ(got, want) << (kinds ? "filtered" : "all");
    }
}

// The maker shown for a card comes from the facts its row recorded: the SD
// manufacturer ID (kept when a later sighting has none), or the brand in an
// NVMe product name.
TEST_F(CardHealthQueriesTest, TheVendorComesFromTheRecordedHardwareFacts) {
    CardHardwareInfo sandisk = facts("0badf00d");
    sandisk.mfrID = 3;
    CardHardwareInfo unlisted = facts("00c0ffee");
    unlisted.mfrID = 0x9c;
    // Starts from an empty record instead of facts(), so no SD manufacturer ID is set and the
    // vendor has to come from the product name.
    CardHardwareInfo nvme;
    nvme.nvme = true;
    nvme.serial = "AB12";
    nvme.productName = "Nextorage Card 1";
    CardHardwareInfo plainNVMe = nvme;
    plainNVMe.serial = "CD34";
    plainNVMe.productName = "  ";

    struct Case {
        std::optional<CardHardwareInfo> hw;
        std::string label;
        std::string vendor;
    };
    // An ID without a known name is shown in hex, a blank NVMe product name falls back to "NVMe",
    // and a card without any facts is an unknown maker.
    const Case cases[] = {
        {sandisk, "SANDISK", "SanDisk"},
        {unlisted, "OTHER", "Maker 0x9C"},
        {nvme, "CFX", "Nextorage"},
        {plainNVMe, "CFX2", "NVMe"},
        {std::nullopt, "USB_READER", "Unknown maker"},
    };
    // Keyed by id, so the check does not depend on the order of the list.
    std::map<std::int64_t, std::string> expected;
    for (const Case& c : cases) {
        expected[db->upsertCard(c.hw, c.label, "U-" + c.label, 0, "sd", "2024-03-01T10:00:00Z", false)] = c.vendor;
    }
    // Seen again in a USB reader, without facts: the maker stays known.
    db->upsertCard(std::nullopt, "SANDISK", "U-SANDISK", 0, "sd", "2024-03-02T10:00:00Z", false);

    const auto all = db->cards();
    // The second SANDISK sighting must update its row; a new row would make the list longer than
    // the map.
    ASSERT_EQ(all.size(), expected.size());
    for (const CardRecord& c : all) EXPECT_EQ(c.vendor(), expected.at(c.id)) << c.label;
}

// Candidates need compatible kinds and sizes. The two tf kinds go together, "sd" stays apart from
// them, "unknown" fits either, and a size of 0 rules nothing out. Closeness does not chain: 124 GB
// matches both 128 and 120 GB, yet 128 and 120 do not match each other.
TEST_F(CardHealthQueriesTest, MergeCandidates) {
    const std::int64_t gb = 1000000000;
    const auto drone = card("DRONE", "tf_drone", 128 * gb);
    const auto osmo = card("OSMO", "tf_osmo", 128 * gb);
    const auto sd = card("SD", "sd", 128 * gb);
    const auto unknown = card("UNK", "unknown", 124 * gb);         // 3 % smaller
    const auto farther = card("FAR", "unknown", 120 * gb);         // 6.25 % smaller
    const auto unmeasured = card("ZERO", "unknown", 0);
    const auto folder = card("FOLD", "folder", 128 * gb);
    const auto onboard = card("ONB", "onboard", 128 * gb);
    // Two cards with different serials are never offered to each other, though kind and size would
    // allow it. Their kind also keeps them off the list of the "sd" card.
    const auto hwA = db->upsertCard(facts("a1"), "HWA", std::nullopt, 0, "tf_drone", "2024-03-01T10:00:00Z", false);
    const auto hwB = db->upsertCard(facts("b2"), "HWB", std::nullopt, 0, "tf_drone", "2024-03-01T10:00:00Z", false);

    // Both sides are sorted before comparing, so the order in which candidates are returned is
    // left open.
    const auto candidates = [&](std::int64_t id) {
        auto list = ids(db->mergeCandidates(id));
        std::sort(list.begin(), list.end());
        return list;
    };
    const auto sorted = [](std::vector<std::int64_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(candidates(drone), sorted({osmo, unknown, unmeasured, hwA, hwB}));
    EXPECT_EQ(candidates(sd), sorted({unknown, unmeasured}));
    EXPECT_EQ(candidates(unknown), sorted({drone, osmo, sd, farther, unmeasured, hwA, hwB}));
    EXPECT_EQ(candidates(farther), sorted({unknown, unmeasured, hwA, hwB}));
    EXPECT_EQ(candidates(hwA), sorted({drone, osmo, unknown, farther, unmeasured}));
    EXPECT_TRUE(candidates(folder).empty());
    EXPECT_TRUE(candidates(onboard).empty());
    // An id with no card gives an empty list, not an error.
    EXPECT_TRUE(candidates(999).empty());
    (void)hwB;
}

// The second argument is the card meant to survive, and the result is the id that really did, so
// callers must go on with the returned id.
TEST_F(CardHealthQueriesTest, MergingRefusesTwoHardwareCardsAndKeepsTheHardwareOne) {
    const auto hwA = db->upsertCard(facts("a1"), "ALPHA", std::nullopt, 0, "sd", "2024-03-01T10:00:00Z", false);
    const auto hwB = db->upsertCard(facts("b2"), "BRAVO", std::nullopt, 0, "sd", "2024-03-01T10:00:00Z", false);
    const auto weak1 = card("WEAK1", "sd", 0);
    const auto weak2 = card("WEAK2", "unknown", 0);
    // The surrounding blanks and the line break are trimmed: the merged card shows "Lexar".
    ASSERT_TRUE(db->setBrand(weak1, "  Lexar \n"));
    // A kind set by hand is locked, which is why it later wins over the "sd" that the hardware
    // card was stored with.
    ASSERT_TRUE(db->setKind(weak2, "tf_osmo"));

    EXPECT_EQ(db->mergeCards({hwB}, 999), Result<std::int64_t>(Error{0, "That card is no longer listed."}));

    // The weak survivor gives way to the hardware card; the weak cards'
    // overrides move over.
    EXPECT_EQ(db->mergeCards({hwA, weak2}, weak1), Result<std::int64_t>(hwA));
    auto list = db->cards();
    // Four cards less the two absorbed leaves ALPHA and BRAVO.
    ASSERT_EQ(list.size(), 2u);
    const CardRecord& kept = list[0].id == hwA ? list[0] : list[1];
    EXPECT_EQ(kept.brand, "Lexar");
    EXPECT_EQ(kept.kind, "tf_osmo");
    EXPECT_TRUE(kept.kindLocked);

    EXPECT_EQ(db->mergeCards({hwB}, hwA),
              Result<std::int64_t>(Error{0, "ALPHA and BRAVO have different serial numbers, so they are two different cards."}));
    // The refused merge must leave both rows in place.
    EXPECT_EQ(db->cards().size(), 2u);
}

TEST_F(CardHealthQueriesTest, EditsAndForgetting) {
    const auto a = card("SD64_A", "unknown", 0);
    const auto b = card("Untitled", "unknown", 0);
    ASSERT_TRUE(db->setKind(a, "cfexpress"));
    // Both cards were seen at the same moment and never ingested, so the lower id, a, is first.
    EXPECT_TRUE(db->cards().at(0).kindLocked);
    // Clearing the kind removes the lock and derives the kind from the name again: "SD64_A" gives
    // "sd", while "Untitled" says nothing and stays "unknown".
    ASSERT_TRUE(db->setKind(a, std::nullopt));
    ASSERT_TRUE(db->setKind(b, std::nullopt));
    for (const CardRecord& c : db->cards()) {
        EXPECT_FALSE(c.kindLocked);
        EXPECT_EQ(c.kind, c.id == a ? "sd" : "unknown");
    }
    ASSERT_TRUE(db->setNote(a, "stopped at 3 min", true, true, "2024-03-09T10:00:00Z"));
    const CardRecord noted = db->cards().at(0).id == a ? db->cards().at(0) : db->cards().at(1);
    EXPECT_TRUE(noted.hasNote());
    EXPECT_TRUE(noted.flagHyperlapse);

    // Gives the card a session and a S.M.A.R.T. check first, so that the zero counts below prove a
    // removal.
    db->record(session("2024-03-01T10:00:00Z"), a);
    db->noteSMART(a, "Verified", "t");
    ASSERT_TRUE(db->forget(a));
    EXPECT_EQ(db->cards().size(), 1u);
    for (const char* table : {"sessions", "card_names", "smart_checks"}) {
        // SQL cannot bind a table name, so it is joined into the text; the id is bound.
        EXPECT_EQ(db->sql().scalarInt(std::string("SELECT count(*) FROM ") + table + " WHERE card_id = ?", {a}), 0)
            << table;
    }
}

TEST(CardHealthBackfillGuess, CapacityClaimedByAName) {
    // Units are decimal, so 1.5T is 1500 GB. A bare number counts as GB only after a known prefix
    // at the start of the name, as in "CFX512"; elsewhere it needs a unit, in either case and with
    // an optional space.
    const std::pair<std::string, std::int64_t> cases[] = {
        {"TF128_A3S.7", 128000000000},
        {"SD1T", 1000000000000},
        {"TF1.5T_X.1", 1500000000000},
        {"My 256GB card", 256000000000},
        {"64 g", 64000000000},
        {"2TBX", 0},          // a letter after the unit is no unit
        {"CFX512", 512000000000},
        {"xTF128", 0},        // the prefix rule is anchored
        {"Untitled", 0},
        {"99999999999T", 0},  // beyond 64 bits claims nothing
    };
    for (const auto& [label, bytes] : cases) EXPECT_EQ(CardHealthBackfill::capacityGuess(label), bytes) << label;
}

TEST(CardRecordValues, NameMismatchBusModeAndGlyph) {
    CardRecord c;
    c.label = "SD64";
    c.capacityBytes = 128000000000;
    EXPECT_EQ(c.nameMismatch(), "The name says about 64 GB but the card measures 128 GB.");
    c.label = "TF128_A3S.7";
    // 119 GB measured is close enough to the 128 in the name and is also presented as 128. A
    // capacity of 0 means not measured, so it can contradict no name.
    c.capacityBytes = 119000000000;
    EXPECT_EQ(c.nameMismatch(), std::nullopt);
    EXPECT_EQ(c.marketingGB(), 128);
    c.capacityBytes = 0;
    EXPECT_EQ(c.nameMismatch(), std::nullopt);
    EXPECT_EQ(c.marketingGB(), 0);

    const std::pair<std::string, std::string> modes[] = {
        {"UHS-I: SDR104 ", "UHS-I SDR104"},
        {"UHS104", "UHS-I UHS104"},
        {"UHS-I:", "UHS-I UHS-I"},
        {"Default Speed", ""},
        {"", ""},
    };
    for (const auto& [mode, text] : modes) {
        c.busMode = mode;
        EXPECT_EQ(c.uhsText(), text) << mode;
    }

    // Without a recorded device code the family is read from the label, here from its "A3S" part.
    // A label that names no device leaves the generic family.
    c.droneCode = "";
    c.label = "TF128_A3S.7";
    EXPECT_EQ(c.droneFamily(), DroneFamily::air);
    c.label = "Untitled";
    c.kind = "onboard";
    EXPECT_EQ(c.droneFamily(), DroneFamily::generic);
}

}  // namespace
}  // namespace ferrow
