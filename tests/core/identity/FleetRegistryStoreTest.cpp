/*
 * Drives the registry store through temporary files and an in-memory database. Without a database,
 * reads merge the overlay file over the system file over an optional snapshot, and writes go to
 * the overlay. With one attached, reads and writes use the database alone. Overlay text is mostly
 * compared byte for byte, because the lines around an entry must survive each edit. The Files
 * fixture supplies the paths, a fixed clock and a list of logged lines, and its store() can be
 * called again to get a fresh store over the same files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "identity/FleetRegistryStore.hpp"
#include "support/FixedClock.hpp"
#include "support/TempFolder.hpp"
#include "support/Unprivileged.hpp"
#include "support/Zsh.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

// Ends with the closing ")" and its line break. Tests cut these two characters off with substr(0,
// size() - 2) to build an expected file with entries inside the array.
const std::string kSkeleton =
    "#!/bin/zsh\n"
    "# fleet-registry-overlay.zsh \u2014 written by Ferrow (in-app registration).\n"
    "# Merged over the system registry at load time; overlay entries win on key\n"
    "# collision.  Same value format as fleet-registry.zsh: shortcode then\n"
    "# fleetID then description then lane.  Do not hand-edit while Ferrow\n"
    "# is mid-registration \u2014 writes go through a temp-file + atomic replace.\n"
    "typeset -A FLEET_REGISTRY_OVERLAY=(\n"
    ")\n";

// Group and entry lines come from the registry's own formatters, so the overlay tests check where
// a line goes and not how it is spelled.
std::string group(const std::string& code) { return FleetRegistry::overlayGroupLine(code); }
std::string line(const std::string& key, const std::string& value) { return FleetRegistry::overlayEntryLine(key, value); }

// Holds the folder, paths and log for one test. Members are initialized in the order of
// declaration, so dir has to stay above the paths built from it.
struct Files {
    TempFolder dir;
    fs::path system = dir / "etc" / "fleet-registry.zsh";
    fs::path overlay = dir / "support" / "fleet-registry-overlay.zsh";
    fs::path snapshot = dir / "snapshot.zsh";
    std::vector<std::string> logged;

    // Creates only the parent folders. The registry files stay absent until a test writes them,
    // which lets a test start with no overlay.
    Files() {
        fs::create_directories(system.parent_path());
        fs::create_directories(overlay.parent_path());
    }

    // The overlay file is the write target unless a database is passed in, and the snapshot is
    // left out unless asked for. The log function captures this, so the Files object must outlive
    // every store it makes.
    FleetRegistryStore store(std::shared_ptr<RegistryDB> db = nullptr, bool withSnapshot = false) {
        return FleetRegistryStore(system, overlay, withSnapshot ? std::optional(snapshot) : std::nullopt,
                                  std::move(db), "pilot-7", fixedClock(),
                                  [this](const std::string& l) { logged.push_back(l); });
    }
};

TEST(FleetRegistryStoreValidate, FirstProblemWins) {
    // Several rows break more than one rule to show the order: the row with a blank key has every
    // field wrong and gets the key message, and the row with "$(id)" also has a bad lane but gets
    // the character message. Outer spaces are accepted around the key and description but not
    // around the shortcode, so " SN1 " passes and " av2" fails. A line break at the end of a
    // description counts as a control character.
    struct Case {
        const char* key;
        const char* code;
        const char* fleetID;
        const char* desc;
        const char* lane;
        std::optional<std::string> message;
    } cases[] = {
        {"SN1", "av2", "1", "Avata", "fpv", std::nullopt},
        {" SN1 ", "av2", "0", " Avata ", "360", std::nullopt},
        {" \n", "AB", "x", "", "x", "Key is required."},
        {"SN1", "AB", "1", "d", "fpv", "Shortcode must be 2-6 lowercase alphanumeric characters."},
        {"SN1", "a", "1", "d", "fpv", "Shortcode must be 2-6 lowercase alphanumeric characters."},
        {"SN1", "abcdefg", "1", "d", "fpv", "Shortcode must be 2-6 lowercase alphanumeric characters."},
        {"SN1", " av2", "1", "d", "fpv", "Shortcode must be 2-6 lowercase alphanumeric characters."},
        {"SN1", "av2", "-1", "d", "fpv", "Fleet ID must be a non-negative integer."},
        {"SN1", "av2", "1.5", "d", "fpv", "Fleet ID must be a non-negative integer."},
        {"SN1", "av2", "", "d", "fpv", "Fleet ID must be a non-negative integer."},
        {"SN1", "av2", "1", " \t", "fpv", "Description is required."},
        {"SN|1", "av2", "1", "d", "fpv", "Keys and descriptions cannot contain quotes or the | character."},
        {"SN1", "av2", "1", "say \"hi\"", "fpv", "Keys and descriptions cannot contain quotes or the | character."},
        {"SN1", "av2", "1", "$(id)", "Pilot", "Keys and descriptions cannot contain $, backticks, backslashes or control characters."},
        {"SN`1`", "av2", "1", "d", "fpv", "Keys and descriptions cannot contain $, backticks, backslashes or control characters."},
        {"SN1", "av2", "1", "C:\\x", "fpv", "Keys and descriptions cannot contain $, backticks, backslashes or control characters."},
        {"SN1", "av2", "1", "a\tb", "fpv", "Keys and descriptions cannot contain $, backticks, backslashes or control characters."},
        {"S\x01N", "av2", "1", "d", "fpv", "Keys and descriptions cannot contain $, backticks, backslashes or control characters."},
        {"SN1", "av2", "1", "d\n", "fpv", "Keys and descriptions cannot contain $, backticks, backslashes or control characters."},
        {"SN1", "av2", "1", "d", "Pilot", "Lane must be one of: 360, fpv, photographer, pilot."},
        {"SN1", "av2", "1", "d", "", "Lane must be one of: 360, fpv, photographer, pilot."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FleetRegistryStore::validate(c.key, c.code, c.fleetID, c.desc, c.lane), c.message)
            << c.key << " " << c.code << " " << c.fleetID << " " << c.desc << " " << c.lane;
    }
}

TEST(FleetRegistryStoreMerged, OverlayOverSystemOverSnapshot) {
    Files f;
    // A is in all three files, B first appears in the system file and S only in the snapshot, so
    // each description in the merged map names the source that won.
    writeFile(f.snapshot, "\"A\" \"av2|1|snapshot|fpv\"\n\"S\" \"av2|9|only snapshot|fpv\"\n");
    writeFile(f.system, "\"A\" \"av2|1|system|fpv\"\n\"B\" \"mav3|1|system|pilot\"\n");
    writeFile(f.overlay, "\"A\" \"av2|1|overlay|fpv\"\n");
    EXPECT_EQ(f.store(nullptr, true).merged(),
              (FleetRegistryMap{{"A", {"av2", "1", "overlay", "fpv"}},
                                {"B", {"mav3", "1", "system", "pilot"}},
                                {"S", {"av2", "9", "only snapshot", "fpv"}}}));
    EXPECT_EQ(f.store().merged().count("S"), 0u);
    // Returns the two snapshot entries on their own, without the merge. There is no value when no
    // snapshot path was given, nor when the file is gone.
    EXPECT_EQ(f.store(nullptr, true).valdrisk()->size(), 2u);
    EXPECT_FALSE(f.store().valdrisk());
    fs::remove(f.snapshot);
    EXPECT_FALSE(f.store(nullptr, true).valdrisk());

    EXPECT_EQ(f.store().laneMap(), (FleetLaneMap{{"A", {"av2", "fpv"}}, {"B", {"mav3", "pilot"}}}));
}

TEST(FleetRegistryStoreMerged, TheDatabaseIsTheOnlySourceWhenAttached) {
    Files f;
    writeFile(f.system, "\"SYS\" \"av2|1|system|fpv\"\n");
    auto db = RegistryDB::inMemory();
    // Stored with a time that differs from the fixed clock, so the check after the refused write
    // can tell an untouched row from one saved again with the same content.
    EXPECT_TRUE(db->setKey("DB1", {"mini4", "2", "Mini", "photographer"}, "2026-01-01T00:00:00Z", "x", false));
    FleetRegistryStore store = f.store(db);
    EXPECT_EQ(store.merged(), (FleetRegistryMap{{"DB1", {"mini4", "2", "Mini", "photographer"}}}));

    // The key is trimmed before it is stored, line break included; the entry is then found under
    // plain SN9.
    EXPECT_EQ(store.writeOverlayEntry("  SN9\n", "av2", "3", "Avata", "fpv", false),
              Result<std::string>(std::string("SN9 registered")));
    // With a database attached the overlay file is not even created.
    EXPECT_FALSE(fs::exists(f.overlay));
    EXPECT_EQ(db->entries().at("SN9"), (RegistryEntry{"av2", "3", "Avata", "fpv"}));
    // This time comes from the store's fixed clock, and "pilot-7" below is the user name that
    // Files hands to the store.
    EXPECT_EQ(db->updatedAt("SN9"), "2024-03-05T13:07:09Z");
    EXPECT_EQ(db->keyRows().back().updatedBy, "pilot-7");
    EXPECT_EQ(db->changeLog(1).at(0).what, "key SN9 \u2192 av2|3|Avata|fpv");

    // Already there, no update wanted: untouched, and reported as fine.
    EXPECT_EQ(store.writeOverlayEntry("DB1", "av2", "4", "other", "fpv", false),
              Result<std::string>(std::string("DB1 already registered \u2014 no change made")));
    EXPECT_EQ(db->entries().at("DB1").shortcode, "mini4");
    EXPECT_EQ(db->updatedAt("DB1"), "2026-01-01T00:00:00Z");
    // With update: overwritten, whatever the stored time.
    EXPECT_TRUE(store.writeOverlayEntry("DB1", "av2", "4", "other", "fpv", true).ok());
    EXPECT_EQ(db->entries().at("DB1").shortcode, "av2");

    // The same validation guards the database path: "FPV" is refused because lanes are matched by
    // case.
    EXPECT_EQ(store.writeOverlayEntry("X", "av2", "1", "d", "FPV", false),
              Result<std::string>(Error{0, "Lane must be one of: 360, fpv, photographer, pilot."}));

    // With the table gone the next write fails inside the database, and the caller gets a general
    // message in place of the database's own text.
    db->db->exec("DROP TABLE keys");
    EXPECT_EQ(store.writeOverlayEntry("SN10", "av2", "3", "Avata", "fpv", true),
              Result<std::string>(Error{0, "could not save to the registry database"}));
}

TEST(FleetRegistryStoreOverlay, ANewOverlayIsTheSkeletonWithGroupedEntries) {
    Files f;
    FleetRegistryStore store = f.store();
    EXPECT_EQ(FleetRegistryStore::overlaySkeleton(), kSkeleton);

    EXPECT_EQ(store.writeOverlayEntry(" SN-A1 ", "av2", "1", "Avata one", "fpv", false),
              Result<std::string>(std::string("SN-A1 registered in overlay")));
    // The skeleton without its closing line, then an empty line, the group line, the entry and the
    // closing line again. The key was passed with spaces around it and is written without them.
    EXPECT_EQ(readFile(f.overlay), kSkeleton.substr(0, kSkeleton.size() - 2) + "\n" + group("av2") + "\n" +
                                       line("SN-A1", "av2|1|Avata one|fpv") + "\n)\n");

    EXPECT_TRUE(store.writeOverlayEntry("MAV-1", "mav3", "1", "Mavic", "pilot", false).ok());
    // A second av2 goes right under the first av2 line, far from ")".
    EXPECT_TRUE(store.writeOverlayEntry("SN-A2", "av2", "2", "Avata two", "fpv", false).ok());
    // SN-A2 was written last but stands under SN-A1, before the mav3 group, so a shortcode's
    // entries stay together whatever the order of registration.
    const std::string expected = kSkeleton.substr(0, kSkeleton.size() - 2) + "\n" + group("av2") + "\n" +
                                 line("SN-A1", "av2|1|Avata one|fpv") + "\n" +
                                 line("SN-A2", "av2|2|Avata two|fpv") + "\n" + "\n" + group("mav3") + "\n" +
                                 line("MAV-1", "mav3|1|Mavic|pilot") + "\n)\n";
    EXPECT_EQ(readFile(f.overlay), expected);

    std::string errors;
    // Matching bytes show only that the layout is as expected. Here the file must also be accepted
    // as zsh and give back the three values under their keys.
    EXPECT_TRUE(zshAccepts(f.overlay.string(), &errors)) << errors;
    EXPECT_EQ(zshArray(f.overlay.string(), "FLEET_REGISTRY_OVERLAY"),
              (std::map<std::string, std::string>{{"SN-A1", "av2|1|Avata one|fpv"},
                                                  {"SN-A2", "av2|2|Avata two|fpv"},
                                                  {"MAV-1", "mav3|1|Mavic|pilot"}}));
}

TEST(FleetRegistryStoreOverlay, ExistingKeysAndUpdates) {
    Files f;
    writeFile(f.system, "\"SYS1\" \"av2|5|system|fpv\"\n");
    FleetRegistryStore store = f.store();
    ASSERT_TRUE(store.writeOverlayEntry("SN-A1", "av2", "1", "Avata one", "fpv", false).ok());
    ASSERT_TRUE(store.writeOverlayEntry("MAV-1", "mav3", "1", "Mavic", "pilot", false).ok());
    const std::string before = readFile(f.overlay);

    // A key that is already there counts as success with a message, not as an error. The wording
    // tells whether it was found in the overlay or only in the system file.
    EXPECT_EQ(store.writeOverlayEntry("SN-A1", "av2", "9", "changed", "fpv", false),
              Result<std::string>(std::string("SN-A1 already registered in overlay \u2014 no change made")));
    EXPECT_EQ(store.writeOverlayEntry("SYS1", "av2", "9", "changed", "fpv", false),
              Result<std::string>(std::string("SYS1 already registered \u2014 no change made")));
    EXPECT_EQ(readFile(f.overlay), before);

    // An update replaces the key's line in place; the groups stay.
    EXPECT_TRUE(store.writeOverlayEntry("SN-A1", "av2", "9", "changed", "360", true).ok());
    // The expected text is the old file with one line swapped, so a moved entry or a touched
    // neighbour would show up.
    std::string updated = before;
    const std::string oldLine = line("SN-A1", "av2|1|Avata one|fpv");
    updated.replace(updated.find(oldLine), oldLine.size(), line("SN-A1", "av2|9|changed|360"));
    EXPECT_EQ(readFile(f.overlay), updated);

    // An update of a system key adds an overlay line that wins.
    EXPECT_TRUE(store.writeOverlayEntry("SYS1", "av2", "5", "overlaid", "fpv", true).ok());
    EXPECT_EQ(store.merged().at("SYS1").description, "overlaid");

    EXPECT_TRUE(store.removeOverlayEntry("SN-A1"));
    EXPECT_FALSE(store.merged().count("SN-A1"));
    EXPECT_NE(readFile(f.overlay).find(group("av2")), std::string::npos);  // group line stays
    // The result tells whether a line was removed, so a second removal gives false without being a
    // failure.
    EXPECT_FALSE(store.removeOverlayEntry("SN-A1"));
    // The temporary Files lives until the end of the statement, so the folder and the log function
    // stay valid during the call.
    EXPECT_FALSE(Files().store().removeOverlayEntry("SN-A1"));  // no overlay at all
}

TEST(FleetRegistryStoreOverlay, HandEditedFiles) {
    Files f;
    FleetRegistryStore store = f.store();

    // No closing line: inserting fails and changes nothing, but an update of
    // an existing line still works.
    const std::string open = "typeset -A FLEET_REGISTRY_OVERLAY=(\n  \"K1\" \"av2|1|a|fpv\"\n";
    writeFile(f.overlay, open);
    EXPECT_EQ(store.writeOverlayEntry("K2", "av2", "2", "b", "fpv", false),
              Result<std::string>(Error{0, "overlay file is malformed \u2014 no closing ')' found"}));
    EXPECT_EQ(readFile(f.overlay), open);
    // K1's line is replaced where it stands, so no closing line is needed as a place to insert.
    EXPECT_TRUE(store.writeOverlayEntry("K1", "av2", "1", "b", "fpv", true).ok());

    // Other lines keep their CR LF ends; a trailing empty line stays before ")".
    writeFile(f.overlay, "typeset -A X=(\r\n  \"K1\" \"av2|1|a|fpv\"\r\n)\r\n\r\n");
    // No mav3 line exists, so a new group goes in just before the closing line. The added lines
    // end in a plain LF even though the rest of the file uses CR LF.
    EXPECT_TRUE(store.writeOverlayEntry("K2", "mav3", "2", "b", "pilot", false).ok());
    EXPECT_EQ(readFile(f.overlay), "typeset -A X=(\r\n  \"K1\" \"av2|1|a|fpv\"\r\n\n" + group("mav3") + "\n" +
                                       line("K2", "mav3|2|b|pilot") + "\n)\r\n\r\n");

    // The last ")" line closes; a lone ")" in a comment block above does not.
    writeFile(f.overlay, "# (\n  )  \nX=(\n)\n# end\n");
    EXPECT_TRUE(store.writeOverlayEntry("K3", "neo", "1", "c", "fpv", false).ok());
    EXPECT_EQ(readFile(f.overlay), "# (\n  )  \nX=(\n\n" + group("neo") + "\n" + line("K3", "neo|1|c|fpv") + "\n)\n# end\n");
    // Nothing was logged in any of these cases; the refused insert is reported through the result
    // alone.
    EXPECT_TRUE(f.logged.empty());
}

TEST(FleetRegistryStoreOverlay, OtherPeoplesLinesStayExactlyAsTheyWere) {
    // Lines this app would never write (a "$", a backtick, a backslash, a
    // control character, bytes that are not UTF-8) are still registrations
    // routing depends on: writing or removing another entry keeps them.
    Files f;
    FleetRegistryStore store = f.store();
    // The lines differ in their line ends too: TICK ends in CR LF, and the final ")" has no line
    // break at all.
    const std::string before = std::string("X=(\n") +
                               "  \"EVIL\" \"av2|1|$(touch /tmp/x)|fpv\"\n"
                               "  \"TICK\" \"av2|2|`id`|fpv\"\r\n"
                               "  \"BACK\\SLASH\" \"av2|3|a\\b|fpv\"\n"
                               "  \"TAB\" \"av2|4|a\tb\x01|fpv\"\n"
                               "  \"LATIN1\" \"av2|5|caf\xe9|fpv\"\n"
                               "  # \"NOTE\" \"av2|1|$HOME|fpv\"\n"
                               ")";
    writeFile(f.overlay, before);
    EXPECT_EQ(store.writeOverlayEntry("K4", "av2", "6", "d", "fpv", false),
              Result<std::string>(std::string("K4 registered in overlay")));
    // (The comment holds '"av2|', so it counts as the code's last line.)
    const std::string withK4 = before.substr(0, before.size() - 1) + line("K4", "av2|6|d|fpv") + "\n)\n";
    EXPECT_EQ(readFile(f.overlay), withK4);
    EXPECT_TRUE(store.removeOverlayEntry("K4"));
    EXPECT_EQ(readFile(f.overlay), before + "\n");  // only a line break after the last line is added
    // Removal goes by key and works even on a line whose content validate() would refuse.
    EXPECT_TRUE(store.removeOverlayEntry("TAB"));
    // Cut from the original text: all before the TAB line and all from the LATIN1 line on. Removal
    // must take out exactly one line and leave the raw bytes after it alone.
    EXPECT_EQ(readFile(f.overlay), before.substr(0, before.find("  \"TAB\"")) +
                                       before.substr(before.find("  \"LATIN1\"")) + "\n");
    EXPECT_TRUE(f.logged.empty());

    // Only the new entry is held to the rules.
    EXPECT_FALSE(store.writeOverlayEntry("K$5", "av2", "7", "d", "fpv", false).ok());
}

TEST(FleetRegistryStoreOverlay, WriteFailuresAreReported) {
    Files f;
    // The overlay's folder is a file.
    fs::remove_all(f.dir / "support");
    // Files made this path a folder; with a plain file in its place, the overlay below it cannot
    // be written.
    writeFile(f.dir / "support", "");
    const auto result = f.store().writeOverlayEntry("K1", "av2", "1", "a", "fpv", false);
    ASSERT_FALSE(result.ok());
    // rfind with position 0 tests only the start of the message, since the rest is the reason for
    // the failure and can differ between systems.
    EXPECT_EQ(result.error().message.rfind("overlay write failed: ", 0), 0u) << result.error().message;
    fs::remove(f.dir / "support");

    // The overlay is a folder.
    fs::create_directories(f.overlay);
    const auto folder = f.store().writeOverlayEntry("K1", "av2", "1", "a", "fpv", false);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message.rfind("overlay write failed: ", 0), 0u) << folder.error().message;
    // remove() deletes a folder only if it is empty and throws otherwise, so this step also needs
    // the failed write to have left nothing inside.
    fs::remove(f.overlay);

    // A read-only folder: the overlay keeps its content.
    ASSERT_TRUE(f.store().writeOverlayEntry("K1", "av2", "1", "a", "fpv", false).ok());
    // The two chmod calls that follow let other users pass through the top folder and take the
    // write permission from the overlay's own folder.
    const std::string before = readFile(f.overlay);
    ::chmod(f.dir.path().c_str(), 0755);
    ::chmod(f.overlay.parent_path().c_str(), 0555);
    // Permission bits do not stop root, so the write is tried through runAsNobody(). The outcome
    // comes back as a number: 0 if the write failed with exactly this message, 1 for anything
    // else.
    const int denied = runAsNobody([&] {
        const auto r = f.store().writeOverlayEntry("K2", "av2", "2", "b", "fpv", false);
        return (!r && r.error().message == "overlay write failed: Permission denied") ? 0 : 1;
    });
    ::chmod(f.overlay.parent_path().c_str(), 0755);
    EXPECT_EQ(denied, 0);
    EXPECT_EQ(readFile(f.overlay), before);
}

TEST(FleetRegistryStoreSuggestions, FleetNumbersAndShortcodes) {
    Files f;
    // Includes fleet IDs that validate() would refuse, "x", "-7" and "-2", to show how the
    // suggestions cope with them.
    writeFile(f.system,
              "\"A\" \"av2|1|a|fpv\"\n\"B\" \"av2|3|b|fpv\"\n\"C\" \"av2|x|c|fpv\"\n\"D\" \"av2|-7|d|fpv\"\n"
              "\"Mini4Pro\" \"mini4|1|Mini 4 Pro|photographer\"\n\"E\" \"neo|-2|e|fpv\"\n");
    FleetRegistryStore store = f.store();
    // av2 has 1, 3, x and -7. The highest number is 3, so 4 comes next, and the gap at 2 is not
    // filled.
    EXPECT_EQ(store.nextFleetID("av2"), 4);
    // The only neo entry is -2, yet numbering starts at 1 and not at -1. An unknown shortcode such
    // as gfx starts at 1 as well.
    EXPECT_EQ(store.nextFleetID("neo"), 1);
    EXPECT_EQ(store.nextFleetID("gfx"), 1);
    // Shortcodes are matched by case, so the av2 entries do not count here.
    EXPECT_EQ(store.nextFleetID("AV2"), 1);

    // A model that matches a registered key takes that entry's shortcode, with or without the
    // maker's name and spaces. Otherwise the words' first letters are followed by the digits:
    // Mavic 3 Pro gives mp3. The result is kept within the 2 to 6 characters that validate()
    // allows, so "a" is padded to ax, and FC-4382 2024 Edition stops at fe4382. Only an empty
    // model gives an empty suggestion; "---" becomes xx.
    struct Case {
        const char* model;
        const char* shortcode;
    } cases[] = {
        {"DJI Mini 4 Pro", "mini4"},  // registered model key
        {"Mini4Pro", "mini4"},
        {"Mavic 3 Pro", "mp3"},
        {"Osmo Action 5 Pro", "oap5"},
        {"DJI Avata 360", "da360"},
        {"9", "9x"},
        {"a", "ax"},
        {"---", "xx"},
        {"FC-4382 2024 Edition", "fe4382"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(store.suggestShortcode(c.model), c.shortcode) << c.model;
}

}  // namespace
