/*
 * Checks the card-naming preferences: the on/off switch, the lists of card UUIDs and the names
 * remembered by UUID. Each is read from one JSON file, and values of an unexpected type must
 * neither break reading nor block a later save. The second half is one sequence on the same file.
 */
#include "cards/NamingEnvironment.hpp"

#include <gtest/gtest.h>

#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::TempFolder;

TEST(NamingEnvironment, TheSwitchTheListsAndTheRememberedNames) {
    struct Switch {
        std::string stored;
        bool enabled;
    };
    // Naming is on unless the file holds a JSON false, so the text "false", the number 0 and an
    // unreadable file leave it on.
    const Switch switches[] = {
        {R"({"card_naming_enabled": false})", false},
        {R"({"card_naming_enabled": "false"})", true},
        {R"({"card_naming_enabled": 0})", true},
        {"{}", true},
        {"not json", true},
    };
    for (const Switch& s : switches) {
        TempFolder t;
        test::writeFile(t / "prefs.json", s.stored);
        EXPECT_EQ((NamingEnvironment{.prefs = JSONFileStore(t / "prefs.json")}.enabled()), s.enabled) << s.stored;
    }

    TempFolder t;
    test::writeFile(t / "prefs.json", R"({"card_naming_ignore": ["U1", 7, null], "card_naming_names": "junk"})");
    const NamingEnvironment naming{.prefs = JSONFileStore(t / "prefs.json")};
    // The 7 and the null are skipped when the list is read as UUIDs.
    EXPECT_EQ(naming.uuidSet(NamingEnvironment::ignoreKey), (std::set<std::string>{"U1"}));
    EXPECT_TRUE(naming.uuidSet(NamingEnvironment::failedKey).empty());
    ASSERT_TRUE(naming.add("U1", NamingEnvironment::ignoreKey));
    ASSERT_TRUE(naming.add("U2", NamingEnvironment::ignoreKey));
    ASSERT_TRUE(naming.add("U3", NamingEnvironment::failedKey));
    // U1 was already listed and is not added twice, while the entries that are no UUIDs keep their
    // places.
    EXPECT_EQ(naming.prefs.load().get("card_naming_ignore")->dumps(), R"(["U1", 7, null, "U2"])");
    EXPECT_EQ(naming.uuidSet(NamingEnvironment::failedKey), (std::set<std::string>{"U3"}));

    // The stored "junk" reads as no names at all, and the first remember call puts an object in
    // its place.
    EXPECT_EQ(naming.remembered("U1"), std::nullopt);
    ASSERT_TRUE(naming.remember("U1", "TF128_A3S.7"));
    ASSERT_TRUE(naming.remember("U2", "SD64.1"));
    EXPECT_EQ(naming.remembered("U1"), "TF128_A3S.7");
    ASSERT_TRUE(naming.forget("U1"));
    ASSERT_TRUE(naming.forget("U2"));
    EXPECT_EQ(naming.remembered("U1"), std::nullopt);
    EXPECT_EQ(naming.prefs.load().get("card_naming_names")->dumps(), "{}");
}

}  // namespace
}  // namespace ferrow
