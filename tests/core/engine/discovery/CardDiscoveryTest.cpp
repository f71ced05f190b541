#include "engine/discovery/CardDiscovery.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/VolumeFacts.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::TempFolder;

std::string fixture(const std::string& name) { return test::readFile(FERROW_FIXTURES_DIR "/engine/" + name); }

CardDiscovery::DiskutilInfoReader reads(const std::string& text) {
    return [text](const std::string&) { return std::optional<std::string>(text); };
}

TEST(CardDiscovery, PersonalityIsReadFromTheFirstMatchingLine) {
    EXPECT_EQ(CardDiscovery::fileSystemPersonality(fixture("diskutil-info-exfat.txt")), "ExFAT");
    EXPECT_EQ(CardDiscovery::fileSystemPersonality(fixture("diskutil-info-fat32.txt")), "MS-DOS FAT32");
    EXPECT_EQ(CardDiscovery::fileSystemPersonality(fixture("diskutil-info-apfs.txt")), "APFS");
    EXPECT_EQ(CardDiscovery::fileSystemPersonality("File System Personality HFS+\r\n"), "File System Personality HFS+");
    EXPECT_EQ(CardDiscovery::fileSystemPersonality("   Volume Name: CARD\n"), std::nullopt);
}

TEST(CardDiscovery, CardTest) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;  // below the volume
        std::string diskutil;              // empty: the reader fails
        CardDiscovery::CardTest answer;
    };
    const std::string exfat = fixture("diskutil-info-exfat.txt");
    const std::string fat32 = fixture("diskutil-info-fat32.txt");
    const std::string apfs = fixture("diskutil-info-apfs.txt");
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
        {"reader failed", {"DCIM"}, "", {true, "DCIM found at DCIM/ (filesystem: unknown)"}},
        {"reader failed, nothing", {}, "", {false, "filesystem: unknown — no DCIM within 2 levels; not a card"}},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const std::string volume = dir.folder("media/VOL");
        for (const auto& f : c.folders) dir.folder("media/VOL/" + f);
        CardDiscovery::DiskutilInfoReader reader = [&](const std::string&) -> std::optional<std::string> {
            if (c.diskutil.empty()) return std::nullopt;
            return c.diskutil;
        };
        EXPECT_EQ(CardDiscovery::isCardVolume(volume, reader), c.answer) << c.name;
    }
}

TEST(CardDiscovery, ADCIMFileIsNoDCIM) {
    TempFolder dir;
    const std::string volume = dir.folder("media/VOL");
    dir.file("media/VOL/DCIM", "not a folder");
    dir.file("media/VOL/sub/DCIM", "not a folder");
    EXPECT_FALSE(CardDiscovery::isCardVolume(volume, reads(fixture("diskutil-info-apfs.txt"))).isCard);
    EXPECT_TRUE(CardDiscovery::findDCIM(volume).empty());
}

TEST(CardDiscovery, TheStudioDriveIsNeverACard) {
    TempFolder dir;
    const std::string volume = dir.folder("media/Tessoral/DCIM");
    bool asked = false;
    auto reader = [&](const std::string&) -> std::optional<std::string> {
        asked = true;
        return fixture("diskutil-info-exfat.txt");
    };
    EXPECT_EQ(CardDiscovery::isCardVolume(dir / "media/Tessoral/", reader),
              (CardDiscovery::CardTest{false, "excluded local volume (Tessoral) — skipped"}));
    EXPECT_FALSE(asked);
    // Only the exact name is excluded.
    EXPECT_TRUE(CardDiscovery::isCardVolume(dir.folder("media/tessoral"), reader).isCard);
}

TEST(CardDiscovery, TheLinuxReportFeedsTheSameTest) {
    TempFolder dir;
    const std::string volume = dir.folder("media/TF64");
    VolumeFacts facts;
    facts.mountPoint = volume;
    facts.device = "/dev/sdb1";
    facts.fsType = "vfat";
    facts.fsVersion = "FAT32";
    EXPECT_EQ(CardDiscovery::isCardVolume(volume, reads(facts.diskutilInfoText())),
              (CardDiscovery::CardTest{true, "filesystem: MS-DOS FAT32"}));
    facts.fsType = "ext4";
    EXPECT_EQ(CardDiscovery::isCardVolume(volume, reads(facts.diskutilInfoText())),
              (CardDiscovery::CardTest{false, "filesystem: ext4 — no DCIM within 2 levels; not a card"}));

    // The default reader on a folder of this machine: not FAT, no DCIM.
    EXPECT_FALSE(CardDiscovery::isCardVolume(volume).isCard);
    dir.folder("media/TF64/DCIM");
    EXPECT_TRUE(CardDiscovery::isCardVolume(volume).isCard);
}

TEST(CardDiscovery, FindDCIMSearchesThreeLevelsBelowTheRoot) {
    TempFolder dir;
    const std::string card = dir.folder("card");
    for (const char* f : {"DCIM/100MEDIA", "DCIM/DCIM", "A/B/DCIM", "A/DCIM", "B/C/D/DCIM", "B/C/D/E/DCIM",
                          "Z/Y/X/W/V/DCIM"}) {
        dir.folder(std::string("card/") + f);
    }
    EXPECT_EQ(CardDiscovery::findDCIM(card + "/"),
              (std::vector<std::string>{card + "/DCIM", card + "/A/DCIM", card + "/A/B/DCIM", card + "/B/C/D/DCIM"}));
    EXPECT_TRUE(CardDiscovery::findDCIM(dir / "missing").empty());
}

TEST(CardDiscovery, FindDCIMReportsARefusedRoot) {
    // Run as an unprivileged user in a child process: the scratch folder
    // (mode 0700, owned by root) may not be opened.
    TempFolder dir;
    const std::string card = dir.folder("card/DCIM");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::getuid() != 0) ::_exit(3);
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
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) SKIP_OUTSIDE_CI() << "needs root to drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ferrow
