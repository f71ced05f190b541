/*
 * Checks how a mounted volume is judged to be a camera card and where its DCIM folders are
 * searched for. The tests build small folder trees in a TempFolder and, for the verdict, hand
 * CardDiscovery a reader that returns made-up VolumeFacts, so no real card or mount is needed.
 * Verdicts are mostly compared together with their message, which makes the wording part of what
 * is pinned down. The last two tests depend on folder permissions: they set up the tree as root,
 * read it as an unprivileged user in another process, and get the result back as an exit status.
 */
#include "engine/discovery/CardDiscovery.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/VolumeFacts.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/Unprivileged.hpp"

namespace ferrow {
namespace {

using test::TempFolder;

// A volume of the given file system.
VolumeFacts ofType(const std::string& type, const std::string& version = {}) {
    VolumeFacts f;
    f.device = "/dev/sdb1";
    f.fsType = type;
    f.fsVersion = version;
    return f;
}

// The facts are captured by value and the path asked about is ignored, so a test may change its
// own VolumeFacts afterwards without disturbing a reader it has already made.
CardDiscovery::VolumeFactsReader reads(const VolumeFacts& facts) {
    return [facts](const std::string&) { return std::optional<VolumeFacts>(facts); };
}

TEST(CardDiscovery, CardTest) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;  // below the volume
        std::optional<VolumeFacts> facts;  // none: the reader fails
        CardDiscovery::CardTest answer;
    };
    const VolumeFacts exfat = ofType("exfat", "1.0");
    const VolumeFacts fat32 = ofType("vfat", "FAT32");
    const VolumeFacts apfs = ofType("apfs");
    // exFAT and FAT32 pass on the file system alone, even with no folders. Other or unknown file
    // systems need a folder spelled exactly DCIM, at the root or one level down. P/Q/DCIM sits on
    // the third level, so it is refused. A failed reader is no refusal by itself: the folders
    // still decide, and the message says "unknown".
    const Case cases[] = {
        {"exFAT without folders", {}, exfat, {true, "filesystem: ExFAT"}},
        {"FAT32", {}, fat32, {true, "filesystem: MS-DOS FAT32"}},
        {"APFS with DCIM at the root", {"DCIM/100MEDIA", "A"}, apfs, {true, "DCIM found at DCIM/ (filesystem: APFS)"}},
        {"APFS with DCIM one level down",
         {"Avata 2/DCIM", "B"},
         apfs,
         {true, "DCIM found at Avata 2/DCIM/ (filesystem: APFS)"}},
        {"APFS with DCIM two levels down",
         {"P/Q/DCIM"},
         apfs,
         {false, "filesystem: APFS — no DCIM within 2 levels; not a card"}},
        {"lower-case dcim", {"dcim"}, apfs, {false, "filesystem: APFS — no DCIM within 2 levels; not a card"}},
        {"reader failed", {"DCIM"}, std::nullopt, {true, "DCIM found at DCIM/ (filesystem: unknown)"}},
        {"reader failed, nothing", {}, std::nullopt, {false, "filesystem: unknown — no DCIM within 2 levels; not a card"}},
    };
    for (const auto& c : cases) {
        // A new scratch tree for each case, so that a DCIM folder from an earlier case can't turn
        // a later "no" into a "yes".
        TempFolder dir;
        const std::string volume = dir.folder("media/VOL");
        for (const auto& f : c.folders) dir.folder("media/VOL/" + f);
        CardDiscovery::VolumeFactsReader reader = [&](const std::string&) { return c.facts; };
        EXPECT_EQ(CardDiscovery::isCardVolume(volume, reader), c.answer) << c.name;
    }
}

// A plain file named DCIM must count neither for the verdict nor for the search, at the root or
// one level down. The volume is given as apfs because exFAT or FAT32 would be accepted before the
// folders matter.
TEST(CardDiscovery, ADCIMFileIsNoDCIM) {
    TempFolder dir;
    const std::string volume = dir.folder("media/VOL");
    dir.file("media/VOL/DCIM", "not a folder");
    dir.file("media/VOL/sub/DCIM", "not a folder");
    EXPECT_FALSE(CardDiscovery::isCardVolume(volume, reads(ofType("apfs"))).isCard);
    EXPECT_TRUE(CardDiscovery::findDCIM(volume).empty());
}

TEST(CardDiscovery, TheStudioDriveIsNeverACard) {
    TempFolder dir;
    const std::string volume = dir.folder("media/Tessoral/DCIM");
    // Stays false only when the name is checked before the file system is looked up. The reader
    // would answer exFAT, which alone makes a card, and the volume has a DCIM folder too, so the
    // exclusion has to win over both.
    bool asked = false;
    auto reader = [&](const std::string&) -> std::optional<VolumeFacts> {
        asked = true;
        return ofType("exfat");
    };
    // The path ends in a slash on purpose: the name must still come out as Tessoral, both for the
    // match and in the message.
    EXPECT_EQ(CardDiscovery::isCardVolume(dir / "media/Tessoral/", reader),
              (CardDiscovery::CardTest{false, "excluded local volume (Tessoral) — skipped"}));
    EXPECT_FALSE(asked);
    // Only the exact name is excluded.
    EXPECT_TRUE(CardDiscovery::isCardVolume(dir.folder("media/tessoral"), reader).isCard);
}

TEST(CardDiscovery, TheFactsOfALinuxVolumeFeedTheTest) {
    TempFolder dir;
    const std::string volume = dir.folder("media/TF64");
    VolumeFacts facts;
    facts.mountPoint = volume;
    facts.device = "/dev/sdb1";
    facts.fsType = "vfat";
    facts.fsVersion = "FAT32";
    EXPECT_EQ(CardDiscovery::isCardVolume(volume, reads(facts)),
              (CardDiscovery::CardTest{true, "filesystem: MS-DOS FAT32"}));
    // reads() copies the facts on each call, so the reader made below sees ext4 while the one
    // above saw vfat. A type without a friendlier name appears in the message as it is.
    facts.fsType = "ext4";
    EXPECT_EQ(CardDiscovery::isCardVolume(volume, reads(facts)),
              (CardDiscovery::CardTest{false, "filesystem: ext4 — no DCIM within 2 levels; not a card"}));

    // The default reader on a folder of this machine: not FAT, no DCIM.
    EXPECT_FALSE(CardDiscovery::isCardVolume(volume).isCard);
    // The folder and the default reader are the same as in the check before; the new DCIM folder
    // alone turns the answer.
    dir.folder("media/TF64/DCIM");
    EXPECT_TRUE(CardDiscovery::isCardVolume(volume).isCard);
}

// The search goes deeper than the card test: B/C/D/DCIM has three folders above it and is found,
// B/C/D/E/DCIM has four and is not. DCIM/DCIM is missing from the result because a DCIM folder
// that was found is not searched for more. A/DCIM comes before A/B/DCIM although it was created
// later, and the slash after the root is not doubled in the results.
TEST(CardDiscovery, FindDCIMSearchesThreeLevelsBelowTheRoot) {
    TempFolder dir;
    const std::string card = dir.folder("card");
    for (const char* f : {"DCIM/100MEDIA", "DCIM/DCIM", "A/B/DCIM", "A/DCIM", "B/C/D/DCIM", "B/C/D/E/DCIM",
                          "Z/Y/X/W/V/DCIM"}) {
        dir.folder(std::string("card/") + f);
    }
    EXPECT_EQ(CardDiscovery::findDCIM(card + "/"),
              (std::vector<std::string>{card + "/DCIM", card + "/A/DCIM", card + "/A/B/DCIM", card + "/B/C/D/DCIM"}));
    // A missing root gives an empty list, unlike a root that may not be opened, which throws in
    // the next test.
    EXPECT_TRUE(CardDiscovery::findDCIM(dir / "missing").empty());
}

TEST(CardDiscovery, FindDCIMReportsARefusedRoot) {
    // Run as an unprivileged user in a child process: the scratch folder
    // (mode 0700, owned by root) may not be opened.
    TempFolder dir;
    const std::string card = dir.folder("card/DCIM");
    // Giving up root can't be undone within a process, so a child does it and the test runner
    // keeps its rights. The child reports by exit code: 0 for PermissionDenied, 1 for no
    // exception, 2 for another exception, 3 when it could not change user.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // _exit ends the child at once, without running destructors or exit handlers inherited
        // from the parent; the TempFolder therefore remains the parent's to remove.
        if (::getuid() != 0) ::_exit(3);
        // The group has to go first: once the user is no longer root, setgid would be refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        try {
            CardDiscovery::findDCIM(dir / "card");
        } catch (const CardDiscovery::PermissionDenied&) {
            ::_exit(0);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal must
    // fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) SKIP_OUTSIDE_CI() << "needs root to drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Read as the offload reads a card, as an unprivileged user: the card's own
// folder and every folder of its DCIM folders. The first one shut is told;
// listing the card's folder alone would pass each of these cards.
TEST(CardDiscovery, TheUnreadablePartOfACardIsFoundWhereTheOffloadWouldMeetIt) {
    struct Case {
        const char* what;
        std::string shut;      // made mode 0700 (owned by root), relative to the card; empty: none
        std::string expected;  // the part told, relative to the card; "-" for none
    };
    const Case cases[] = {
        {"all readable", "", "-"},
        {"a media folder", "DCIM/101MEDIA", "DCIM/101MEDIA"},
        {"a folder deeper down", "DCIM/100MEDIA/PANORAMA/001", "DCIM/100MEDIA/PANORAMA/001"},
        {"the DCIM folder", "DCIM", "DCIM"},
        {"the card itself", ".", "."},
        {"a folder outside DCIM", "MISC", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        // The scratch folder is created with mode 0700. Without this, the unprivileged user could
        // not even reach the card, and the readable cases would fail for the wrong reason.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string card = dir.folder("card");
        for (const char* f : {"DCIM/100MEDIA/PANORAMA/001", "DCIM/101MEDIA", "MISC"}) {
            dir.folder(std::string("card/") + f);
            dir.file(std::string("card/") + f + "/CLIP.MP4", "clip");
        }
        if (!c.shut.empty()) {
            ASSERT_EQ(::chmod((dir.path() / "card" / c.shut).c_str(), 0700), 0);
        }
        // Turns the short form into what unreadablePart returns: a full path below the card, or
        // the card itself without the trailing slash that the call passes in.
        const std::string expected =
            c.expected == std::string("-") ? "-"
            : c.expected == std::string(".") ? card
                                             : card + "/" + c.expected;
        // The comparison runs inside the callback and comes back as 0 or 1. An empty result
        // becomes "-", so "nothing unreadable" is compared like a path.
        const int status = test::runAsNobody([&] {
            const std::optional<std::string> part = CardDiscovery::unreadablePart(card + "/");
            return part.value_or("-") == expected ? 0 : 1;
        });
        // Without root no case can run, so the whole test ends here and not just this round.
        if (status == -1) {
            SKIP_OUTSIDE_CI() << "needs root to drop privileges";
            return;
        }
        EXPECT_EQ(status, 0) << "expected " << expected;
    }
}

}  // namespace
}  // namespace ferrow
