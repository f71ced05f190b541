#include "cards/FolderCards.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

TEST(FolderCards, RemoveDotItemsClearsEveryLevelButKeepsPlaceholdersAndNeverLeavesTheFolder) {
    TempFolder t;
    t.file("card/.DS_Store");
    t.file("card/DCIM/100MEDIA/.DS_Store");
    t.file("card/DCIM/100MEDIA/DJI_0001.MP4", "v");
    t.file("card/DCIM/100MEDIA/.clip.mp4.icloud");
    t.file("card/DCIM/.icloud");  // too short to be a placeholder
    t.file("card/.Spotlight-V100/store.db");
    t.file("outside/.DS_Store");
    t.file("outside/keep.txt");
    t.link("card/.lnk", t / "outside");        // a dot link: the link goes, not its target
    t.link("card/DCIM/out", t / "outside");    // a folder link is not walked into

    const std::vector<std::string> removed = FolderCards::removeDotItems(t / "card");

    EXPECT_EQ(removed, (std::vector<std::string>{".DS_Store", ".Spotlight-V100", ".lnk", "DCIM/.icloud",
                                                 "DCIM/100MEDIA/.DS_Store"}));
    EXPECT_TRUE(fs::exists(t / "card/DCIM/100MEDIA/.clip.mp4.icloud"));
    EXPECT_TRUE(fs::exists(t / "card/DCIM/100MEDIA/DJI_0001.MP4"));
    EXPECT_TRUE(fs::exists(t / "outside/.DS_Store"));
    EXPECT_TRUE(fs::exists(t / "outside/keep.txt"));
    EXPECT_TRUE(FolderCards::removeDotItems(t / "card").empty()) << "a clean folder has nothing to remove";
}

TEST(FolderCards, RemoveShellDeletesOnlyAFolderWithNothingForeignLeft) {
    struct Case {
        std::vector<std::string> leftovers;
        std::string message;
        bool removed;
    };
    const std::vector<Case> cases{
        {{".DS_Store", "._clip.mp4", "MISC/x.db"}, "✓ Deleted the folder FLD/.", true},
        {{".DS_Store", "notes.txt"},
         "The folder FLD/ was kept because it still holds items that were not part of the offload: notes.txt.",
         false},
        {{"a", "b", "c", "d", "e", "f"},
         "The folder FLD/ was kept because it still holds items that were not part of the offload: a, b, c, d, "
         "….",
         false},
    };
    for (const Case& c : cases) {
        TempFolder t;
        for (const std::string& rel : c.leftovers) t.file("FLD/" + rel);
        const auto [message, removed] = FolderCards::removeShell(t / "FLD");
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(fs::exists(t / "FLD"), !c.removed);
    }
    TempFolder t;
    EXPECT_EQ(FolderCards::removeShell(t / "gone"), std::make_pair(std::string("gone/ is already gone."), true));
}

TEST(FolderCards, MountPointsAreVolumeRootsOnly) {
    TempFolder t;
    t.folder("inside");
    EXPECT_TRUE(FolderCards::isMountPoint("/"));
    EXPECT_TRUE(FolderCards::isMountPoint("/proc"));
    EXPECT_FALSE(FolderCards::isMountPoint(t / "inside"));
    EXPECT_FALSE(FolderCards::isMountPoint(t / "missing"));
    // A whole drive keeps its shell: only its DCIM folder goes.
    EXPECT_EQ(FolderCards::removeShell("/proc").second, false);
}

}  // namespace
}  // namespace ferrow
