// What differs between a folder destination and a remote one, for each: the
// folder behind an rclone path, how names are listed, how reach and room
// are checked, and whether rclone is asked at all.

#include "destinations/UploadDestination.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "destinations/RcloneRunner.hpp"
#include "support/StandInTool.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::StandInTool;
using test::TempFolder;

// Puts the same questions to both kinds of destination, one table row each, so a row holds just
// the answers that are expected for its kind.
TEST(UploadDestinationTest, FolderAndRemoteDifferWhereTheyShould) {
    TempFolder root;
    const fs::path folder = root.path() / "library";
    fs::create_directories(folder);
    // rclone stands in for both: a remote whose root is not there yet (exit 3).
    StandInTool rclone(root.path().string(), "rclone", "exit 3");
    // The folder is passed with a trailing slash, while the row below expects localFolder() to
    // give it back without one.
    const RcloneTarget local = RcloneRunner::localTarget(rclone.path(), folder.string() + "/");
    const RcloneTarget remote{rclone.path(), std::nullopt, "nas:", "footage", {}, true, false};
    // Half of the largest 64-bit value is far more than a disk has free, and it still leaves
    // headroom if a reserve is added to it.
    const std::int64_t tooMuch = std::numeric_limits<std::int64_t>::max() / 2;

    struct Case {
        const char* name;
        RcloneTarget target;
        std::optional<std::string> localFolder;
        std::optional<std::string> folderOfOwnPath;  // of target.path("Pilots/p")
        // Expected empty in both rows: the path after ":local:" is not absolute, so even the
        // folder destination must not take it for a folder.
        std::optional<std::string> folderOfBarePath; // of ":local:relative"
        RcloneNames::Destination names;
        bool roomForTooMuch;
        // Counts the rclone runs of the whole loop body, because the count before it is taken
        // ahead of of(). A zero therefore also shows that names(), folderOf() and room() start no
        // tool.
        std::size_t probesAfterReach;
    };
    const Case cases[] = {
        {"folder", local, folder.string(), (folder / "Pilots/p").string(), std::nullopt,
         RcloneNames::Destination::localFolder, false, 0},
        {"remote", remote, std::nullopt, std::nullopt, std::nullopt, RcloneNames::Destination::remote, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = rclone.calls().size();
        const auto destination = UploadDestination::of(c.target);
        ASSERT_NE(destination, nullptr);
        EXPECT_EQ(destination->target(), c.target);
        EXPECT_EQ(destination->localFolder(), c.localFolder);
        EXPECT_EQ(destination->folderOf(c.target.path("Pilots/p")), c.folderOfOwnPath);
        EXPECT_EQ(destination->folderOf(":local:relative"), c.folderOfBarePath);
        EXPECT_EQ(destination->names(), c.names);
        // The remote accepts even this size, as its room is not measured; the folder has to refuse
        // it.
        EXPECT_EQ(destination->room(tooMuch, {}).ok(), c.roomForTooMuch);
        EXPECT_TRUE(destination->room(0, {}).ok());

        bool probing = false;
        UploadDestination::Reach how;
        how.probing = [&] { probing = true; };
        EXPECT_EQ(destination->reach(how), Result<void>());
        // The callback has to fire exactly when rclone is asked, so the folder row must leave it
        // untouched.
        EXPECT_EQ(probing, c.probesAfterReach > 0);
        EXPECT_EQ(rclone.calls().size() - before, c.probesAfterReach);
    }
    const auto probes = rclone.argLists();
    // Stops here on a wrong count, since the next line indexes the list.
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0], RcloneRunner::probeArgs(remote));
}

TEST(UploadDestinationTest, EachRefusesInItsOwnWords) {
    TempFolder root;
    StandInTool down(root.path().string(), "rclone",
                     "echo '{\"level\":\"error\",\"msg\":\"connection refused\"}'; exit 1");
    const fs::path staging = root.path() / "staging";
    // This folder really exists, so its refusal below can't come from a missing path; it comes
    // from lying under the avoided staging folder.
    fs::create_directories(staging / "inside");

    struct Case {
        const char* name;
        RcloneTarget target;
        std::string says;
    };
    const Case cases[] = {
        {"missing folder", RcloneRunner::localTarget(down.path(), (root.path() / "gone").string()), "isn't there"},
        {"the app's own storage", RcloneRunner::localTarget(down.path(), (staging / "inside").string()),
         "is where Ferrow keeps its own working files."},
        {"remote down", RcloneTarget{down.path(), std::nullopt, "nas:", "footage", {}, true, false},
         "connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadDestination::Reach how;
        // Set for each row, but only the second target lies below it.
        how.avoiding = {staging.string()};
        std::vector<std::string> notes;
        how.note = [&](const std::string& line) { notes.push_back(line); };
        const auto reached = UploadDestination::of(c.target)->reach(how);
        ASSERT_FALSE(reached.ok());
        EXPECT_NE(reached.error().message.find(c.says), std::string::npos) << reached.error().message;
        EXPECT_TRUE(notes.empty());  // no retry for either
    }
    // Only the remote ran rclone; a folder is looked at directly.
    EXPECT_EQ(down.calls().size(), 1u);
}

}  // namespace
}  // namespace ferrow
