/*
 * Checks the life of a plain folder that is offloaded as if it were a card: whether it may be
 * picked, the DCIM folder it is given, the name it gets, and the tidying and removal once the
 * upload is done. The tests build real folders and look at both the returned value and what is
 * left on disk, since a wrong step here would delete footage. Some checks run as an unprivileged
 * user or on a mounted tmpfs, because permissions and read-only drives cannot be shown otherwise.
 */
#include "cards/FolderCards.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include "cards/FolderCardRegistry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"
#include "support/Unprivileged.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Clutter is told by its name alone, in a walk that enters neither hidden folders nor links. The
// tree therefore mixes clutter with look-alikes that have to survive.
TEST(FolderCards, TidyingRemovesOnlySystemClutterAndNeverLeavesTheFolder) {
    TempFolder t;
    t.file("card/.DS_Store");
    t.file("card/DCIM/100MEDIA/.DS_Store");
    t.file("card/DCIM/100MEDIA/._DJI_0001.MP4");
    t.file("card/DCIM/100MEDIA/DJI_0001.MP4", "v");
    t.file("card/DCIM/100MEDIA/.clip.mp4.icloud");
    t.file("card/.Spotlight-V100/store.db");
    t.file("card/.Trash-1000/files/x");
    t.file("card/.fseventsd/x");
    t.file("card/.git/HEAD", "ref");         // the pilot's own hidden folder
    t.file("card/DCIM/.notes", "mine");      // and hidden file
    t.file("card/.git/.DS_Store");           // not walked into
    t.file("outside/.DS_Store");
    t.file("outside/keep.txt");
    t.link("card/.DS_Store_link", t / "outside");  // not clutter by its name: stays
    t.link("card/DCIM/out", t / "outside");        // a folder link is not walked into

    // The result holds paths relative to the card folder. A clutter folder is listed once, as
    // .Spotlight-V100, without the files that went with it.
    const std::vector<std::string> removed = FolderCards::removeDotItems(t / "card");

    EXPECT_EQ(removed, (std::vector<std::string>{".DS_Store", ".Spotlight-V100", ".Trash-1000", ".fseventsd",
                                                 "DCIM/100MEDIA/.DS_Store", "DCIM/100MEDIA/._DJI_0001.MP4"}));
    // The .icloud file is hidden too but stands for a clip, so a rule that removed each dot file
    // would lose footage.
    for (const char* kept : {"card/DCIM/100MEDIA/.clip.mp4.icloud", "card/DCIM/100MEDIA/DJI_0001.MP4",
                             "card/.git/HEAD", "card/.git/.DS_Store", "card/DCIM/.notes", "outside/.DS_Store",
                             "outside/keep.txt"})
        EXPECT_TRUE(fs::exists(t / kept)) << kept;
    EXPECT_TRUE(FolderCards::removeDotItems(t / "card").empty()) << "a tidy folder has nothing to remove";

    // What tidying left keeps the folder after the upload.
    fs::remove_all(t / "card/DCIM");
    // The pair is the message for the user and whether the folder is gone. The link and .git count
    // as foreign, so the folder stays and both are named.
    EXPECT_EQ(FolderCards::removeShell(t / "card"),
              std::make_pair(std::string("The folder card/ was kept because it still holds items that were not part "
                                         "of the offload: .DS_Store_link, .git."),
                             false));
}

// A folder is refused if it lies inside a guarded path, is one, or contains one. The test goes
// through each direction and through a link.
TEST(FolderCards, PickedFoldersThatMayNotBeOffloaded) {
    TempFolder t;
    const fs::path area = t.folder("area");
    const fs::path support = t.folder("home/support/ferrow");
    const fs::path logs = t.folder("home/logs/ferrow");
    const fs::path home = t / "home";
    t.folder("area/Upload Cache/old");
    // Its name begins with "area" but it is a sibling, so it must be accepted: paths have to be
    // compared part by part, not as text.
    t.folder("area2/footage");
    t.folder("home/Footage");
    t.folder("parent/child");
    t.file("file.txt");
    // The link has to be resolved before comparing, or the storage area could be picked under
    // another name.
    t.link("via-link", area);
    const std::vector<fs::path> guarded{area, support, logs, t / "parent/child"};

    const std::string own = "That folder is part of Ferrow's own storage area.";
    const std::string holds = "That folder holds Ferrow's own storage area — choose a folder that holds only the footage.";
    struct Case {
        fs::path folder;
        std::optional<std::string> refusal;
    };
    // The order of the checks shows in the texts. The home folder also contains the guarded
    // support and logs folders, yet it gets its own message, and so does "/". A nullopt means the
    // folder may be used.
    const std::vector<Case> cases{
        {t / "missing", "Choose a folder."},
        {t / "file.txt", "Choose a folder."},
        {area, own},
        {area / "Upload Cache/old", own},
        {t / "via-link/Upload Cache", own},
        {support, own},
        {logs, own},
        {t / "area2/footage", std::nullopt},
        {t / "area2", std::nullopt},
        {home / "Footage", std::nullopt},
        {t / "parent", holds},
        {t / "home/support", holds},
        {home, "That folder is your home folder — choose the folder that holds the footage."},
        {"/", "That folder is the top of the system drive — choose the folder that holds the footage."},
    };
    for (const Case& c : cases) EXPECT_EQ(FolderCards::problem(c.folder, guarded, home), c.refusal) << c.folder;

    // A folder this user may not write to.
    const fs::path locked = t.folder("locked");
    // The other user must be able to pass through the temporary folder, or the check would fail
    // there and not at "locked".
    fs::permissions(t.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Root may write whatever the mode bits say, so the check has to run as another user. The
    // lambda answers 0 for the expected message and 1 for anything else.
    EXPECT_EQ(test::runAsNobody([&] {
                  return FolderCards::problem(locked, {}, home) ==
                                 "Ferrow cannot write to that folder, so it could not be cleared after the upload."
                             ? 0
                             : 1;
              }),
              0);
}

TEST(FolderCards, AFolderOnAReadOnlyDriveIsRefused) {
    TempFolder t;
    test::TmpfsMount drive((t / "drive").string());
    // Mounting needs rights that the machine may not grant, and without the drive the rest would
    // test the wrong file system.
    if (!drive.mounted()) SKIP_OUTSIDE_CI() << "cannot mount a tmpfs here: " << drive.error();
    t.folder("drive/footage");
    const auto info = FolderCards::fsInfo((t / "drive/footage").string());
    ASSERT_TRUE(info);
    // The mount point reported is that of the drive holding the folder, not the folder that was
    // asked about.
    EXPECT_EQ(*info, (FolderCards::FSInfo{"tmpfs", (t / "drive").string(), true, false}));
    // The same folder is accepted while the drive is writable, so the refusal below can only come
    // from the remount.
    EXPECT_EQ(FolderCards::problem(t / "drive/footage", {}), std::nullopt);
    ASSERT_EQ(::mount("tmpfs", (t / "drive").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m"), 0);
    EXPECT_EQ(FolderCards::problem(t / "drive/footage", {}),
              "That drive is read-only, so the folder could not be cleared after the upload.");
}

// Loose footage is moved into a new DCIM folder. True means that items were moved, false that a
// DCIM folder was already there, and an error that the folder was left as it was.
TEST(FolderCards, PreparingGivesAFolderItsDCIM) {
    TempFolder t;
    t.file("plain/.DS_Store");
    t.file("plain/100MEDIA/a.MP4", "a");
    t.file("plain/clip.mp4", "c");
    EXPECT_EQ(FolderCards::prepare(t / "plain", {}), Result<bool>(true));
    // Folder listings come in no fixed order, so the paths are sorted before comparing. The
    // .DS_Store stays at the top because hidden items are not moved.
    auto files = test::filesBelow(t / "plain");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{".DS_Store", "DCIM/100MEDIA/a.MP4", "DCIM/clip.mp4"}));

    t.file("hidden/.a");
    t.file("hidden/.b/c");
    // A folder with nothing but hidden items counts as empty, and no DCIM folder may be left in
    // it.
    EXPECT_EQ(FolderCards::prepare(t / "hidden", {}), Result<bool>(Error{0, "The folder is empty."}));
    EXPECT_FALSE(fs::exists(t / "hidden/DCIM"));

    t.file("has/DCIM/100MEDIA/a.MP4");
    t.file("has/loose.txt");
    // With a DCIM folder present nothing is rearranged, so loose.txt stays beside it.
    EXPECT_EQ(FolderCards::prepare(t / "has", {(t / "has/DCIM").string()}), Result<bool>(false));
    EXPECT_TRUE(fs::exists(t / "has/loose.txt"));

    // A move that fails puts everything back: "zz" may not leave its folder
    // for nobody, who may write to the folder itself.
    t.file("undo/aa/a.MP4", "a");
    t.file("undo/bb.MP4", "b");
    // Moving a folder to another parent changes its ".." entry, so Linux asks for write permission
    // on the folder itself. That makes zz immovable while aa and bb.MP4 can still be moved.
    const fs::path stuck = t.folder("undo/zz");
    fs::permissions(t.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(t / "undo", fs::perms::all);
    fs::permissions(t / "undo/aa", fs::perms::all);
    // Root has to own zz, since the write bit is given to the owner alone and nobody then falls
    // under the read-only bits for others.
    ASSERT_EQ(::chown((t / "undo/zz").c_str(), 0, 0), 0);
    fs::permissions(stuck, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(test::runAsNobody([&] {
                  const auto result = FolderCards::prepare(t / "undo", {});
                  return !result && result.error().message.starts_with("could not move zz")
                             ? 0
                             : 1;
              }),
              0);
    // The two movable items are back in place and no DCIM folder is left over from the attempt.
    EXPECT_EQ(test::folderNames(t / "undo"), (std::vector<std::string>{"aa", "bb.MP4", "zz"}));
}

TEST(FolderCards, TypedNamesAreCheckedAsCardNamesOnNoParticularFileSystem) {
    using namespace CardNaming;
    struct Case {
        std::string name;
        std::vector<std::string> mounted;
        std::vector<Problem> problems;
    };
    // The limit lies between FLD_MAC.123 with 11 characters, which passes, and FLD_MAC.1234 with
    // 12. Two mounted names that differ only in case give one collision, which names the first.
    // Each illegal character is a problem of its own, in the order of the name.
    const Case cases[] = {
        // A folder card never goes to a FAT volume: its full stop is fine.
        {"FLD_MAC.2", {"TF128_A3S.7", "Macintosh HD"}, {}},
        {"FLD_MAC.12", {}, {}},
        {"FLD_MAC.123", {}, {}},
        {"FLD_MAC.1234", {}, {TooLong{12}}},
        {"fld_mac.2", {"FLD_MAC.2", "Fld_Mac.2"}, {Collision{"FLD_MAC.2"}}},
        {"", {"FLD_MAC.1"}, {Empty{}}},
        {".FLD", {}, {LeadingDot{}}},
        {"FLD/MAC:1", {}, {IllegalChar{"/"}, IllegalChar{":"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(FolderCards::nameProblems(c.name, c.mounted), c.problems) << c.name;
}

TEST(FolderCards, NamesAndTheRegistry) {
    // The next number is one above the highest found in either list: 3 and 7 give 8. Case is
    // ignored, a dash serves as well as a full stop, and an ending such as "x" does not count.
    EXPECT_EQ(FolderCards::suggestName({"FLD_PC.3", "DJI_A3S.1"}, {"fld_pc-7", "FLD_PC.x"}), "FLD_PC.8");
    EXPECT_EQ(FolderCards::suggestName({}, {}), "FLD_PC.1");
    // A number too large to hold and a name with a trailing space are both skipped, so counting
    // starts at 1.
    EXPECT_EQ(FolderCards::suggestName({"FLD_PC.99999999999999999999999", "FLD_PC.2 "}, {}), "FLD_PC.1");
    // The leading zero does not make it octal: 012 is twelve, so 13 follows.
    EXPECT_EQ(FolderCards::suggestName({"FLD_PC.012"}, {}), "FLD_PC.13");
    // Names earlier versions gave count too: no new name repeats one.
    EXPECT_EQ(FolderCards::suggestName({"FLD_MAC.3", "FLD_PC.2"}, {"fld_mac-5"}), "FLD_PC.6");
    // Near misses in the prefix, or a prefix without a number, must not raise the count.
    EXPECT_EQ(FolderCards::suggestName({"FLD_MACX.9", "FLD_P.4", "FLD_PC"}, {}), "FLD_PC.1");

    FolderCardRegistry registry;
    registry.set("/srv/a", "FLD_MAC.1");
    // Setting a path again replaces its name, and the old one stops counting as a folder card, as
    // the last line checks.
    registry.set("/srv/a", "FLD_MAC.2");
    EXPECT_EQ(registry.name("/srv/a"), "FLD_MAC.2");
    EXPECT_EQ(registry.name("/srv/b"), std::nullopt);
    EXPECT_TRUE(registry.isFolderCard("FLD_MAC.2"));
    EXPECT_FALSE(registry.isFolderCard("FLD_MAC.1"));
}

TEST(FolderCards, RemoveShellDeletesOnlyAFolderWithNothingForeignLeft) {
    struct Case {
        std::vector<std::string> leftovers;
        std::string message;
        bool removed;
    };
    // Clutter does not hold the folder back, even in subfolders, while a single other file does.
    // The message names at most five items and ends in an ellipsis when there are more, as with a
    // to f.
    const std::vector<Case> cases{
        {{".DS_Store", "._clip.mp4", "Thumbs.db", "MISC/.DS_Store", "MISC/sub/._x"}, "✓ Deleted the folder FLD/.",
         true},
        // A file the offload never listed is never removed with its folder.
        {{".DS_Store", "MISC/x.db"},
         "The folder FLD/ was kept because it still holds items that were not part of the offload: MISC/x.db.",
         false},
        {{".DS_Store", "notes.txt"},
         "The folder FLD/ was kept because it still holds items that were not part of the offload: notes.txt.",
         false},
        {{"a", "b", "c", "d", "e", "f"},
         "The folder FLD/ was kept because it still holds items that were not part of the offload: a, b, c, d, "
         "….",
         false},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the leftovers of one from showing up in the next.
        TempFolder t;
        for (const std::string& rel : c.leftovers) t.file("FLD/" + rel);
        const auto [message, removed] = FolderCards::removeShell(t / "FLD");
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(removed, c.removed);
        // The reported flag must agree with what is really on disk.
        EXPECT_EQ(fs::exists(t / "FLD"), !c.removed);
        for (const std::string& rel : c.leftovers)
            if (rel.find("x.db") != std::string::npos) {
                EXPECT_TRUE(fs::exists(t / ("FLD/" + rel))) << rel;
            }
    }
    TempFolder t;
    // A missing folder counts as removed, so repeating the removal is no failure. The message uses
    // the last part of the path only.
    EXPECT_EQ(FolderCards::removeShell(t / "gone"), std::make_pair(std::string("gone/ is already gone."), true));
}

TEST(FolderCards, MountPointsAreVolumeRootsOnly) {
    TempFolder t;
    t.folder("inside");
    EXPECT_TRUE(FolderCards::isMountPoint("/"));
    // On Linux /proc is a file system of its own, which gives the test a second mount point
    // without mounting anything.
    EXPECT_TRUE(FolderCards::isMountPoint("/proc"));
    EXPECT_FALSE(FolderCards::isMountPoint(t / "inside"));
    EXPECT_FALSE(FolderCards::isMountPoint(t / "missing"));
    // A whole drive keeps its shell: only its DCIM folder goes.
    EXPECT_EQ(FolderCards::removeShell("/proc").second, false);
}

}  // namespace
}  // namespace ferrow
