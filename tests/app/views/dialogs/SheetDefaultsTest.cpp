// The sheets' actions taken from the core and the application's files.

#include "app/views/dialogs/SheetDefaults.hpp"

#include <gtest/gtest.h>

#include "foundation/JSONFileStore.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

// Fills the sheets' actions from a set of paths and callbacks and calls them against a temporary
// folder, where the preferences file is the state the steps share. The first test moves from no
// file, through a write made by an action, to values put in by hand, and each step reads what the
// one before it left. The second blocks that file and checks that a failed write comes back as an
// error.
TEST(SheetDefaults, TheQuietSwitchTheSummaryAndTheSerialsComeFromThePreferences) {
    test::TempFolder t;
    SheetActions actions;
    fillCoreSheetActions(actions, {t / "support", {}, t / "logs", t / "home", t / "none/registry.zsh", nullptr, {},
                                   [] { return std::string("/home/p/Videos/Ferrow"); }});

    EXPECT_FALSE(actions.avataQuiet()) << "missing counts as off";
    EXPECT_EQ(actions.uploadSummary(), "not set");
    EXPECT_TRUE(actions.seenSerials().empty());
    EXPECT_TRUE(actions.fleetDevices().empty()) << "no registry file: no units";

    ASSERT_TRUE(actions.setAvataQuiet(true));
    EXPECT_TRUE(actions.avataQuiet());
    const auto prefs = JSONFileStore::preferences(t / "support").load();
    EXPECT_EQ(prefs.getBool("avata_settings_quiet"), true);

    (void)JSONFileStore::preferences(t / "support").update([](JSONObject& o) {
        // This changes the file without going through the actions, and the next calls see it, so
        // the actions read the preferences again instead of keeping what was there when they were
        // filled.
        o.set("seen_serials", JSONValue(JSONArray{JSONValue(std::string("1581F6Z9C23A"))}));
        o.set("avata_settings_quiet", JSONValue(std::string("yes")));
    });
    EXPECT_EQ(actions.seenSerials(), std::set<std::string>{"1581F6Z9C23A"});
    EXPECT_FALSE(actions.avataQuiet()) << "only a JSON boolean is a switch";

    EXPECT_EQ(actions.exiftool(), "/usr/bin/exiftool");
    EXPECT_EQ(actions.localCopyFolder(), "/home/p/Videos/Ferrow");
    EXPECT_FALSE(actions.cloudSynced((t / "media/Ferrow").string()));
}

TEST(SheetDefaults, AQuietSwitchThePreferencesCannotKeepFails) {
    test::TempFolder t;
    // A folder where the preferences file should be: it can be neither read nor replaced.
    test::writeFile(t / "support/prefs.json/keep", "x");
    SheetActions actions;
    fillCoreSheetActions(actions, {t / "support", {}, t / "logs", t / "home", t / "none/registry.zsh", nullptr, {},
                                   [] { return std::string("/home/p/Videos/Ferrow"); }});
    const Result<void> saved = actions.setAvataQuiet(true);
    ASSERT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().message.empty());
    // Preferences that cannot be read give the same answer as a missing key, so the failed write
    // leaves the switch off.
    EXPECT_FALSE(actions.avataQuiet());
}

}  // namespace
}  // namespace ferrow
