// The settings model alone: each switch is stored before it is mirrored and
// announced, and a switch that could not be stored is told as such.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/PrefsModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

// A settings model over a preferences file of the test's choice, with a
// recorded log (text without its time, tag).
struct SettingsScene {
    test::TempFolder home;
    AppPaths paths;
    PrefsModel prefs{paths};
    std::vector<std::pair<std::string, std::string>> lines;
    SettingsModel settings{prefs, {.log = [this](const std::string& text, const std::string& tag) {
                                       lines.emplace_back(text.substr(text.find("] ") + 2), tag);
                                   },
                                   .dropPreviews = {},
                                   .layoutChanged = {},
                                   .mirrorsLoaded = {}}};

    explicit SettingsScene(std::optional<std::filesystem::path> prefsFile) {
        if (prefsFile) prefs.use(JSONFileStore(*prefsFile));
    }
};

struct SwitchCase {
    const char* what;
    Result<void> (SettingsModel::*set)(bool);
    bool (SettingsModel::*read)() const;
    const char* key;
    bool value;         // the one the pilot chose (never the default)
    std::string line;   // what a stored change announces; empty for none
    std::string tag;
};

const std::vector<SwitchCase>& switchCases() {
    static const std::vector<SwitchCase> cases = {
        {"copy check off", &SettingsModel::setVerifyCopy, &SettingsModel::verifyCopy, "verify_copy", false,
         "Copy check (Step 2) is OFF — the copy is not compared with the card; takes effect on the next card.",
         "fail"},
        {"pass 2 skipped", &SettingsModel::setSkipPass2, &SettingsModel::skipPass2, "skip_pass2_photographer", true,
         "Pass 2 verification disabled for stills cards (Fuji/Osmo) — takes effect on the next card inserted.",
         "info"},
        {"per-file routing off", &SettingsModel::setPerFileRouting, &SettingsModel::perFileRouting, "per_file_routing",
         false,
         "Per-file lane routing disabled — the whole card follows one lane. The server-side lane-reconciler still "
         "corrects misroutes after arrival.",
         "info"},
        {"status panel on", &SettingsModel::setShowStatusPanel, &SettingsModel::showStatusPanel, "show_status_panel",
         true, "", ""},
        {"preview off", &SettingsModel::setPreview, &SettingsModel::showPreview, "show_card_preview", false, "", ""},
    };
    return cases;
}

TEST(SettingsModel, ASwitchIsStoredThenMirroredAndAnnounced) {
    for (const SwitchCase& c : switchCases()) {
        SettingsScene s(std::nullopt);
        s.paths.support = s.home.folder("support");
        const Result<void> stored = (s.settings.*c.set)(c.value);
        ASSERT_TRUE(stored) << c.what << ": " << stored.error().message;
        EXPECT_EQ((s.settings.*c.read)(), c.value) << c.what;
        EXPECT_EQ(s.prefs.load().getBool(c.key), c.value) << c.what;
        const std::vector<std::pair<std::string, std::string>> expected =
            c.line.empty() ? std::vector<std::pair<std::string, std::string>>{}
                           : std::vector<std::pair<std::string, std::string>>{{c.line, c.tag}};
        EXPECT_EQ(s.lines, expected) << c.what;

        // A fresh model reads back what was stored.
        SettingsModel again(s.prefs);
        again.load(s.prefs.load());
        EXPECT_EQ((again.*c.read)(), c.value) << c.what;
    }
}

// The card preview is on unless the preferences hold a JSON false.
TEST(SettingsModel, ThePreviewIsOnUnlessStoredAsFalse) {
    const std::pair<std::optional<JSONValue>, bool> cases[] = {
        {std::nullopt, true},
        {JSONValue(std::string("no")), true},
        {JSONValue(3.0), true},
        {JSONValue(true), true},
        {JSONValue(false), false},
    };
    for (const auto& [stored, shown] : cases) {
        SettingsScene s(std::nullopt);
        JSONObject prefs;
        if (stored) prefs.set(SettingsModel::previewKey, *stored);
        s.settings.load(prefs);
        EXPECT_EQ(s.settings.showPreview(), shown) << (stored ? stored->dumps() : "none");
    }
}

TEST(SettingsModel, ASwitchThatCouldNotBeStoredIsReportedNotAnnouncedAndNotMirrored) {
    for (const SwitchCase& c : switchCases()) {
        test::TempFolder elsewhere;
        // The preferences file lies below a plain file: nothing can be written there.
        SettingsScene s(elsewhere.file("not-a-folder", "x") / "prefs.json");
        const bool before = (s.settings.*c.read)();
        ASSERT_NE(before, c.value) << c.what;

        const Result<void> stored = (s.settings.*c.set)(c.value);
        ASSERT_FALSE(stored) << c.what;
        ASSERT_EQ(s.lines.size(), 1u) << c.what << ": only the failure is told";
        EXPECT_EQ(s.lines[0].first, "Settings not saved — " + stored.error().message) << c.what;
        EXPECT_EQ(s.lines[0].second, "fail") << c.what;
        EXPECT_EQ((s.settings.*c.read)(), before) << c.what << ": the switch shows what the next card goes by";
    }
}

TEST(SettingsModel, AModelWithoutAPreferencesFileMirrorsAndStoresNothing) {
    for (const SwitchCase& c : switchCases()) {
        SettingsScene s(std::nullopt);  // no file chosen, no settings or support folder
        ASSERT_TRUE((s.settings.*c.set)(c.value)) << c.what;
        EXPECT_EQ((s.settings.*c.read)(), c.value) << c.what;
        EXPECT_TRUE(s.prefs.load().empty()) << c.what;
    }
}

}  // namespace
}  // namespace ferrow
