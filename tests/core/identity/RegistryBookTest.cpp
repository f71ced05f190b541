/*
 * These tests cover two layers. FleetUnits turns a registry map and a metadata record into sorted
 * unit rows without touching a database, while RegistryBook checks edits and writes them to a
 * RegistryDB. The book tests make an edit through the book, then read the database directly to see
 * what was stored, stamped and logged. Several of them first write to the database directly, to
 * set up states that the book itself refuses.
 */
#include "identity/RegistryBook.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity/FleetUnits.hpp"
#include "support/FixedClock.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {

// Keeps the order of the rows, so comparing the result checks sorting as well as membership.
std::vector<std::string> ids(const std::vector<FleetUnitRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

TEST(FleetUnits, RowsSortByLaneThenNameIgnoringCaseThenID) {
    // The expected list puts the lanes in the order pilot, fpv, 360, drone, which is not
    // alphabetical. Within fpv the names run alpha, Alpha, Émile, zebra, and the tie between the
    // first two puts aa.3 before bb.2.
    const FleetRegistryMap registry{
        {"SN0000000001", {"zz", "1", "zebra", "fpv"}},
        {"SN0000000002", {"bb", "2", "Alpha", "fpv"}},
        {"SN0000000003", {"aa", "3", "alpha", "fpv"}},
        {"SN0000000004", {"yy", "4", "Zulu", "pilot"}},
        {"SN0000000005", {"cc", "5", "Beta", "drone"}},
        {"SN0000000006", {"dd", "6", "Émile", "fpv"}},
        {"SN0000000007", {"ee", "7", "Mid", "360"}},
    };
    // "alpha" and "Alpha" differ only in case: the id decides. "Émile" sorts
    // among the e's, not after "zebra" as code points would put it.
    EXPECT_EQ(ids(FleetUnits::rows(registry, {})),
              (std::vector<std::string>{"yy.4", "aa.3", "bb.2", "dd.6", "zz.1", "ee.7", "cc.5"}));
    EXPECT_TRUE(FleetUnits::rows({}, {}).empty());
    EXPECT_TRUE(FleetUnits::faaProposals({}, {}).empty());
}

TEST(FleetUnits, AnFANumberInADescriptionFillsOnlyAMissingOrEmptyOne) {
    const FleetRegistryMap registry{
        {"SN0000000001", {"av2", "1", "Avata FA3ABC1234 FA9ZZZ9999", "fpv"}},
        {"SN0000000002", {"av2", "2", "Avata FA3ABC5678", "fpv"}},
        {"SN0000000003", {"av2", "3", "Avata FA3DEF0000", "fpv"}},
        {"SN0000000004", {"av2", "4", "Avata fa12ab34cd", "fpv"}},
    };
    // The records are keyed by unit id, which is the code and the fleet id joined by a dot. av2.1
    // and av2.4 get no record at all, while av2.3 gets an empty number, which must count the same
    // as a missing one.
    FleetMetaFile meta;
    meta.units["av2.2"].faaNumber = "FA1STORED1";
    meta.units["av2.3"].faaNumber = "";
    const std::vector<FleetUnitRow> rows = FleetUnits::rows(registry, meta);
    std::map<std::string, std::optional<std::string>> numbers;
    for (const auto& r : rows) numbers[r.id] = r.faaNumber();
    EXPECT_EQ(numbers["av2.1"], "FA3ABC1234") << "the first token";
    EXPECT_EQ(numbers["av2.2"], "FA1STORED1");
    EXPECT_EQ(numbers["av2.3"], "FA3DEF0000");
    EXPECT_EQ(numbers["av2.4"], std::nullopt) << "lower case is no token";
    // Proposals hold only numbers taken from a description. av2.2 is absent because its stored
    // number wins over the token FA3ABC5678, and av2.4 because its description has no token.
    EXPECT_EQ(FleetUnits::faaProposals(registry, meta),
              (std::map<std::string, std::string>{{"av2.1", "FA3ABC1234"}, {"av2.3", "FA3DEF0000"}}));

    // Given a number as an argument, description() accepts lower case and prints it in capitals,
    // unlike the search for a token inside a text. A number of the wrong length is dropped, not
    // shown.
    EXPECT_EQ(FleetUnits::description("Avata", std::string("fa12ab34cd")), "Avata (FA12AB34CD)");
    EXPECT_EQ(FleetUnits::description("Avata", std::string("FA12")), "Avata");
    EXPECT_EQ(FleetUnits::description("Avata", std::nullopt), "Avata");
}

// The members are initialised in the order they are declared, so db, home and tick must stay above
// book, whose initialiser uses them. The clock captures this, so a Book must not be copied or
// moved: the new book would still tick the old counter.
struct Book {
    std::shared_ptr<RegistryDB> db = RegistryDB::inMemory();
    TempFolder home;
    int tick = 0;
    RegistryBook book{db,
                      FleetRegistryStore(home / "system.zsh", home / "overlay.zsh", std::nullopt, db, "pilot_1"),
                      "pilot_1", Clock([] { return std::string(); },
                                       [this] {
                                           char s[32];
                                           // Each stamp is one second after the last, starting at
                                           // 08:00:00Z, so a test can tell from the seconds which
                                           // edit wrote a row.
                                           std::snprintf(s, sizeof s, "2026-11-10T08:00:%02dZ", tick++);
                                           return std::string(s);
                                       },
                                       [] { return std::string(); })};
};

TEST(RegistryBook, KeysAreTrimmedCheckedStampedAndLogged) {
    Book b;
    EXPECT_EQ(b.book.setKey("  SN0000000001\t", "av2", "1", "Avata", "fpv"), std::nullopt);
    EXPECT_EQ(b.db->entries().at("SN0000000001"), (RegistryEntry{"av2", "1", "Avata", "fpv"}));
    EXPECT_EQ(b.book.setKey(" ", "av2", "1", "Avata", "fpv"), "Key is required.");
    EXPECT_EQ(b.book.setKey("SN1", "av2", "1", "Avata $(x)", "fpv"),
              "Keys and descriptions cannot contain $, backticks, backslashes or control characters.");

    EXPECT_EQ(b.book.setKey("SN0000000001", "av2", "1", "Avata 2", "fpv"), std::nullopt);
    const auto rows = b.db->keyRows();
    ASSERT_EQ(rows.size(), 1u);
    // This is the second stamp of the clock, although two refused edits lie between the two
    // accepted ones: a refused edit takes no stamp.
    EXPECT_EQ(rows[0].updatedAt, "2026-11-10T08:00:01Z");
    EXPECT_EQ(rows[0].updatedBy, "pilot_1");
    const auto log = b.db->changeLog(10);
    ASSERT_EQ(log.size(), 2u);
    std::vector<std::string> what{log[0].what, log[1].what};
    // Sorting makes the check independent of the log's order. "Avata 2|" comes before "Avata|"
    // because a space sorts before the bar.
    std::sort(what.begin(), what.end());
    EXPECT_EQ(what, (std::vector<std::string>{"key SN0000000001 \u2192 av2|1|Avata 2|fpv",
                                              "key SN0000000001 \u2192 av2|1|Avata|fpv"}));
}

TEST(RegistryBook, MovingAUnitStopsAtTheFirstKeyThatCannotMove) {
    Book b;
    ASSERT_TRUE(b.db->setKey("SN0000000001", {"av2", "1", "Avata", "pilot"}, "2026-01-01T00:00:00Z", "x", false));
    // Both keys have code av2 and fleet id 1, so they form one unit with two keys. The bar in this
    // description is what setLane will refuse.
    ASSERT_TRUE(b.db->setKey("SN0000000002", {"av2", "1", "Avata | cam", "pilot"}, "2026-01-01T00:00:00Z", "x", false));
    const FleetUnitRow unit = b.book.rows(true).front();
    EXPECT_EQ(b.book.setLane(unit, "fpv"), "Keys and descriptions cannot contain quotes or the | character.");
    // The first key was moved before the second was refused, and it stays moved: the move is not
    // undone as a whole.
    EXPECT_EQ(b.db->entries().at("SN0000000001").lane, "fpv");
    EXPECT_EQ(b.db->entries().at("SN0000000002").lane, "pilot");

    const auto before = b.db->changeLog(100).size();
    FleetUnitRow onPilot = unit;
    onPilot.keys.resize(1);
    ASSERT_FALSE(onPilot.keys.empty());
    // The copied row was read before the move and still says pilot, so its lane is brought up to
    // date by hand.
    onPilot.keys[0].lane = "fpv";
    EXPECT_EQ(b.book.setLane(onPilot, "fpv"), std::nullopt);
    EXPECT_EQ(b.db->changeLog(100).size(), before) << "nothing to move, nothing written";
}

TEST(RegistryBook, RetiringHidesAUnitAndRestoringBringsItBack) {
    Book b;
    ASSERT_TRUE(b.db->setKey("SN0000000001", {"av2", "1", "Avata", "fpv"}, "2026-01-01T00:00:00Z", "x", false));
    ASSERT_TRUE(b.db->setKey("SN0000000002", {"mini", "2", "Mini", "pilot"}, "2026-01-01T00:00:00Z", "x", false));

    EXPECT_EQ(b.book.retire("av2.1", "next week"), "The retired date must look like 2026-11-10.");
    EXPECT_EQ(b.book.retire("av2.1", "2026-13-40"), std::nullopt) << "the day parses, carrying over";
    EXPECT_EQ(ids(b.book.rows(false)), std::vector<std::string>{"mini.2"});
    EXPECT_EQ(ids(b.book.rows(true)), (std::vector<std::string>{"mini.2", "av2.1"}));

    FleetMeta capital;
    capital.status = "Retired";
    EXPECT_EQ(b.book.setMeta("mini.2", capital), "Status must be active or retired.");
    // Stored by another way, "Retired" is not "retired": the unit shows.
    ASSERT_TRUE(b.db->setMeta("mini.2", capital, "2026-01-01T00:00:00Z", "x", false));
    EXPECT_EQ(ids(b.book.rows(false)), std::vector<std::string>{"mini.2"});

    EXPECT_EQ(b.book.restore("av2.1"), std::nullopt);
    EXPECT_FALSE(b.db->metaFile().units.contains("av2.1")) << "a record of status alone goes with the restore";
    EXPECT_EQ(b.book.rows(false).size(), 2u);

    FleetMeta bad;
    bad.faaNumber = "FA1";
    ASSERT_TRUE(b.db->setMeta("av2.1", bad, "2026-01-01T00:00:00Z", "x", false));
    // The date is valid here. retire also checks the record already stored for the unit, so a
    // malformed number in it blocks the edit.
    EXPECT_EQ(b.book.retire("av2.1", "2026-11-10"),
              "FAA registration numbers look like FA3ABC1234 (FA plus 8 letters or digits).");
}

}  // namespace
