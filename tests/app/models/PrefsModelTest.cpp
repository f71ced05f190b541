// The preferences model alone: which file it reads and writes, and that
// every write says whether it was stored.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/models/PrefsModel.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

TEST(PrefsModel, WritesGoToTheChosenFileElseTheSettingsFolderElseNowhere) {
    enum class Where { chosen, settings, support, none };
    struct Case {
        bool chosen;
        bool settings;
        bool support;
        Where expected;
    };
    const Case cases[] = {
        {true, true, true, Where::chosen},     {false, true, true, Where::settings},
        {false, false, true, Where::support},  {false, false, false, Where::none},
        {true, false, false, Where::chosen},
    };
    for (const Case& c : cases) {
        // Each row gets its own folder and model, so a file left by an earlier row cannot satisfy
        // the exists checks of a later one.
        test::TempFolder home;
        AppPaths paths;
        PrefsModel prefs(paths);
        // A file given to use() wins whatever the folders say: row one has both folders as well,
        // row five has neither, and both expect chosen.json.
        if (c.chosen) prefs.use(JSONFileStore(home / "chosen.json"));
        // Set after the model is made, as start-up does.
        if (c.settings) paths.settings = home.folder("settings");
        if (c.support) paths.support = home.folder("support");

        const Result<void> stored = prefs.set("verify_copy", JSONValue(false));
        const std::map<Where, std::filesystem::path> files = {{Where::chosen, home / "chosen.json"},
                                                               {Where::settings, home / "settings/prefs.json"},
                                                               {Where::support, home / "support/prefs.json"}};
        // With nowhere to write, the load must give an absent value. A false here would mean the
        // refused value had been kept in memory.
        if (c.expected == Where::none) {
            ASSERT_FALSE(stored) << "nothing stored is not a success";
            EXPECT_EQ(stored.error().message, "no preferences file");
            EXPECT_EQ(prefs.load().getBool("verify_copy"), std::nullopt);
            continue;
        }
        ASSERT_TRUE(stored) << stored.error().message;
        // Checks all three places, so a write that also left a copy in a lower-ranking folder
        // fails.
        for (const auto& [where, file] : files)
            EXPECT_EQ(std::filesystem::exists(file), where == c.expected) << file;
        EXPECT_EQ(prefs.load().getBool("verify_copy"), false);
        // A second store on the same path reads what is on disk, so a value the model merely
        // remembered would not pass.
        EXPECT_EQ(JSONFileStore(files.at(c.expected)).load().getBool("verify_copy"), false);
    }
}

TEST(PrefsModel, AFailedWriteIsReportedAndTheStoredValueStays) {
    test::TempFolder home;
    AppPaths paths;
    paths.support = home.folder("support");
    PrefsModel prefs(paths);
    ASSERT_TRUE(prefs.set("snooze_minutes", JSONValue(5)));
    ASSERT_TRUE(prefs.set("panorama_open_app", JSONValue("/usr/bin/x")));
    ASSERT_TRUE(prefs.remove("panorama_open_app"));
    EXPECT_EQ(prefs.load().getString("panorama_open_app"), std::nullopt);

    // A settings folder that is a file: nothing can be written there.
    paths.settings = home.file("not-a-folder", "x");
    const Result<void> stored = prefs.set("snooze_minutes", JSONValue(9));
    EXPECT_FALSE(stored);
    EXPECT_FALSE(stored.error().message.empty());
    // With the settings path empty the model goes back to the support folder, where 5 was stored
    // first. The refused 9 must not show up there.
    paths.settings.clear();
    EXPECT_EQ(prefs.load().getInt("snooze_minutes"), 5);
}

TEST(PrefsModel, ADamagedFileIsSetAsideOnce) {
    test::TempFolder home;
    AppPaths paths;
    PrefsModel prefs(paths);
    EXPECT_EQ(prefs.setAsideIfCorrupt(), std::nullopt) << "no file at all";
    paths.support = home.folder("support");
    // The text stops in the middle of "true", so it cannot be parsed as JSON.
    home.file("support/prefs.json", "{\"verify_copy\": tru");
    const auto copy = prefs.setAsideIfCorrupt();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(std::filesystem::exists(*copy));
    EXPECT_TRUE(prefs.load().empty()) << "the file starts again empty";
    // The damaged file has already been moved out of the way, so a second call finds nothing to do
    // and makes no further copy.
    EXPECT_EQ(prefs.setAsideIfCorrupt(), std::nullopt);
    EXPECT_TRUE(prefs.set("verify_copy", JSONValue(true)));
}

}  // namespace
}  // namespace ferrow
