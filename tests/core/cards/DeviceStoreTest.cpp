/*
 * Checks how named units and answers about cards are kept in a JSON preferences file. The tests
 * write raw JSON, some of it malformed, then read and change it through DeviceStore and look at
 * the result. Units are listed under named_devices, card_devices maps a card's key to a unit, and
 * card_device_never holds the keys passed to markNever. The last test makes the writes fail and
 * expects a reason with each.
 */
#include "cards/DeviceStore.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cards/NamingEnvironment.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::TempFolder;
using Units = std::vector<DeviceRecord>;

TEST(DeviceStore, UnitsAreStoredSortedAndReplacedByFleetID) {
    TempFolder t;
    const JSONFileStore prefs(t / "prefs.json");
    test::writeFile(t / "prefs.json", R"({"named_devices": [
        {"shortcode": "ggl3", "unit": 2, "nickname": 5},
        {"shortcode": "ggl3", "unit": "3"},
        "junk",
        {"shortcode": "gg", "unit": 1, "nickname": "Bob"},
        {"shortcode": "ggl3", "unit": 1}
    ], "other": true})");
    const DeviceStore store{prefs};
    // A nickname that is no string becomes empty and the unit stays, but a unit number given as a
    // string drops the entry. Before a save, the order is that of the file.
    EXPECT_EQ(store.devices(), (Units{{"ggl3", 2, ""}, {"gg", 1, "Bob"}, {"ggl3", 1, ""}}));
    // The next number is one above the highest in use for that short code: ggl3 has 2 and 1, so 3;
    // ggx has none, so 1.
    EXPECT_EQ(store.nextUnit("ggl3"), 3);
    EXPECT_EQ(store.nextUnit("gg"), 2);
    EXPECT_EQ(store.nextUnit("ggx"), 1);

    // Short code and unit together identify the record, so this replaces ggl3 unit 2 and adds no
    // fourth one. The empty key is skipped when the card's keys are assigned.
    ASSERT_TRUE(store.save(DeviceRecord{"ggl3", 2, "Alpha"}, {"UUID-1", "", "TF64_GGL.1"}));
    EXPECT_EQ(store.devices(), (Units{{"gg", 1, "Bob"}, {"ggl3", 1, ""}, {"ggl3", 2, "Alpha"}}));
    const JSONObject saved = prefs.load();
    EXPECT_EQ(saved.getBool("other"), true);
    EXPECT_EQ(saved.getObject("card_devices")->dumps(), R"({"UUID-1": "ggl3.2", "TF64_GGL.1": "ggl3.2"})");
    EXPECT_EQ(saved.get("named_devices")->arrayValue()->size(), 3u);  // the malformed entries are gone
    EXPECT_EQ(store.device({"UUID-1"}), (DeviceRecord{"ggl3", 2, "Alpha"}));
    // Keys are tried in order, and one without an assignment passes the search on to the next.
    EXPECT_EQ(store.device({"UUID-9", "TF64_GGL.1"}), (DeviceRecord{"ggl3", 2, "Alpha"}));
    EXPECT_EQ(store.device({"UUID-9"}), std::nullopt);
    EXPECT_EQ(DeviceRecord({"ggl3", 2, ""}).display(), "DJI Goggles 3 #2");
    EXPECT_EQ(DeviceRecord({"gg", 1, "Bob"}).display(), "DJI Goggles #1 \u2014 Bob");
}

TEST(DeviceStore, AssignmentsToGoneUnitsAndNeverAnswers) {
    TempFolder t;
    const JSONFileStore prefs(t / "prefs.json");
    test::writeFile(t / "prefs.json", R"({"card_devices": {"A": 7, "B": "ggl3.9", "C": "ggl3.1"},
                                          "named_devices": [{"shortcode": "ggl3", "unit": 1}]})");
    const DeviceStore store{prefs};
    // A key whose value is no string is passed over; a unit no longer stored is no unit.
    EXPECT_EQ(store.device({"A", "C"}), (DeviceRecord{"ggl3", 1, ""}));
    // B holds a well-formed assignment, so the search ends there although its unit is gone; C is
    // not consulted.
    EXPECT_EQ(store.device({"B", "C"}), std::nullopt);

    EXPECT_FALSE(store.isNever({"UUID-1", "CARD"}));
    ASSERT_TRUE(store.markNever({"UUID-1", "", "CARD"}));
    ASSERT_TRUE(store.markNever({"CARD"}));
    EXPECT_TRUE(store.isNever({"CARD"}));
    EXPECT_TRUE(store.isNever({"X", "UUID-1"}));
    // The empty key was skipped and CARD, marked twice, is stored once.
    EXPECT_EQ(prefs.load().get("card_device_never")->arrayValue()->size(), 2u);

    ASSERT_TRUE(store.resetCards());
    EXPECT_FALSE(store.isNever({"CARD"}));
    EXPECT_EQ(store.device({"C"}), std::nullopt);
    // The reset drops assignments and never answers but keeps the units themselves.
    EXPECT_EQ(store.devices(), (Units{{"ggl3", 1, ""}}));
}

TEST(DeviceStore, AnswersThePreferencesCannotKeepAreFailuresWithTheirReason) {
    // A folder where the preferences file should be: nothing can be read
    // from it or renamed over it, not even by root.
    TempFolder t;
    test::writeFile(t / "prefs.json" / "keep", "x");
    const JSONFileStore prefs(t / "prefs.json");
    const DeviceStore store{prefs};
    const NamingEnvironment naming{.prefs = prefs};
    struct Case {
        const char* what;
        std::function<Result<void>()> write;
    };
    const Case cases[] = {
        {"unit", [&] { return store.save(DeviceRecord{"ggl3", 1, ""}, {"UUID-1"}); }},
        {"never", [&] { return store.markNever({"UUID-1"}); }},
        {"reset", [&] { return store.resetCards(); }},
        {"ignored card", [&] { return naming.add("UUID-1", NamingEnvironment::ignoreKey); }},
        {"remembered name", [&] { return naming.remember("UUID-1", "TF64.1"); }},
        {"forgotten name", [&] { return naming.forget("UUID-1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<void> written = c.write();
        ASSERT_FALSE(written.ok());
        EXPECT_FALSE(written.error().message.empty());
    }
    // The failed writes must also leave what already stood at that path untouched.
    EXPECT_EQ(test::readFile(t / "prefs.json" / "keep"), "x");
}

}  // namespace
}  // namespace ferrow
