/*
 * Checks how Destination names the place of a card's footage and how it reads the result of an
 * rsync run. Tables of cases go through the role-to-module mapping and through the object path,
 * which puts that module in front of pilot, card and date. The transferred count is tested on
 * made-up text first and then on the output of real rsync runs over a small folder tree. Those
 * runs build on each other, because the first fills the copy that the later ones are compared
 * with.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "destinations/Destination.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;

TEST(DestinationTest, ModuleOfEachRole) {
    // Roles match exactly, including upper and lower case. "FPV" and "Pilot" are therefore unknown
    // and fall back to Photographs, as the empty role does.
    const std::pair<const char*, const char*> cases[] = {
        {"360", "360"},         {"fpv", "FPV"},         {"pilot", "Pilots"},
        {"photographer", "Photographs"}, {"", "Photographs"}, {"FPV", "Photographs"},
        {"Pilot", "Photographs"},
    };
    for (const auto& [role, module] : cases) EXPECT_EQ(Destination::module(role), module) << role;
}

TEST(DestinationTest, ObjectPathFollowsModulePilotCardDate) {
    struct Case {
        const char* dcim;
        const char* mount;
        const char* role;
        const char* pilot;
        // Without a value the last component of the mount path names the card.
        std::optional<std::string> card;
        const char* path;
    };
    // The mount's components are cut from the front of the DCIM path and DCIM from its end. For
    // /Volumes/ALPHA/PRIVATE/M4ROOT/DCIM that leaves PRIVATE/M4ROOT after the date. Slashes and
    // control characters inside a name become underscores, and a name that is just ".." becomes
    // "__".
    const Case cases[] = {
        {"/Volumes/ALPHA/DCIM", "/Volumes/ALPHA", "fpv", "P", std::nullopt, "FPV/P/ALPHA/20240501"},
        {"/Volumes/ALPHA/PRIVATE/M4ROOT/DCIM", "/Volumes/ALPHA/", "fpv", "P", std::nullopt,
         "FPV/P/ALPHA/20240501/PRIVATE/M4ROOT"},
        {"/Volumes/ALPHA/DCIM", "/Volumes/ALPHA", "photographer", "P", "Beta Card",
         "Photographs/P/Beta Card/20240501"},
        {"/Volumes/ALPHA/DCIM", "/Volumes/ALPHA", "drone", "P", std::nullopt, "Photographs/P/ALPHA/20240501"},
        {"/Volumes/ALPHA/DCIM", "/Volumes/ALPHA", "360", "", std::nullopt, "360//ALPHA/20240501"},
        {"/DCIM", "/", "pilot", "P", std::nullopt, "Pilots/P//20240501"},
        // Components are dropped by count, not compared.
        {"/a/b/c/DCIM", "/x/y", "pilot", "P", "C", "Pilots/P/C/20240501/c"},
        // Outside names never climb out of the destination.
        {"/Volumes/../DCIM", "/Volumes/..", "fpv", "../..", std::nullopt, "FPV/.._../__/20240501"},
        {"/Volumes/A/DCIM", "/Volumes/A", "fpv", "p/q", std::string("..\n/x"), "FPV/p_q/..__x/20240501"},
        {"/m/../../DCIM", "/m", "fpv", "P", "C", "FPV/P/C/20240501/__/__"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(Destination::objectPath(k.dcim, k.mount, "20240501", k.role, k.pilot, k.card), k.path)
            << k.dcim << " on " << k.mount;
    }
}

TEST(DestinationTest, RsyncDeltaReadsTheTransferredCount) {
    // The first such line with a readable number wins, and thousands separators are dropped. -1
    // means that no count was found, which also covers one too large for 64 bits, so it stays
    // distinct from a true 0.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"Number of files: 9\nNumber of regular files transferred: 1,234\nTotal file size: 5", 1234},
        {"Number of regular files transferred:0\n", 0},
        {"Number of regular files transferred: 3\nNumber of regular files transferred: 9\n", 3},
        {"Number of regular files transferred: x\nNumber of regular files transferred: 9\n", 9},
        {"Number of regular files transferred: ,,,\n", -1},
        {"Number of regular files transferred: 99999999999999999999\n", -1},
        {"Number of files transferred: 3\n", -1},
        {"", -1},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(Destination::rsyncDelta(text), count) << text;
}

TEST(DestinationTest, RsyncDeltaOfRealRsyncRuns) {
    test::TempFolder tree;
    tree.file("card/DCIM/100MEDIA/A.MP4", std::string(4096, 'a'));
    tree.file("card/DCIM/100MEDIA/B.JPG", "b");
    tree.file("card/DCIM/C.SRT", "c");
    tree.folder("stage");
    const auto rsync = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"-a", "--stats"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The trailing slashes make rsync compare the contents of the two folders instead of
        // placing one DCIM inside the other.
        args.push_back(tree / "card/DCIM/");
        args.push_back(tree / "stage/DCIM/");
        auto r = ProcessRunner::run("/usr/bin/rsync", args, 60);
        EXPECT_TRUE(r.ok()) << r.stderrText;
        return Destination::rsyncDelta(r.stdoutText);
    };

    EXPECT_EQ(rsync({}), 3);
    // A checksum comparison of an identical copy transfers nothing.
    EXPECT_EQ(rsync({"--checksum", "--dry-run"}), 0);
    // One changed byte with the same size and time is found by checksums.
    tree.file("stage/DCIM/100MEDIA/B.JPG", "X");
    // Set after the write, which would otherwise leave a new time. Both files hold one byte, so
    // with equal times rsync's default comparison sees no change and only --checksum finds it.
    std::filesystem::last_write_time(tree / "stage/DCIM/100MEDIA/B.JPG",
                                     std::filesystem::last_write_time(tree / "card/DCIM/100MEDIA/B.JPG"));
    EXPECT_EQ(rsync({"--dry-run"}), 0);
    EXPECT_EQ(rsync({"--checksum", "--dry-run"}), 1);
}
