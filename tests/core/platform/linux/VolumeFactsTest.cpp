#include "platform/VolumeFacts.hpp"

#include <gtest/gtest.h>

#include "support/TempFolder.hpp"
#include "support/StandInTool.hpp"

namespace ferrow {
namespace {

using test::TempFolder;
using test::StandInTool;

TEST(VolumeFacts, PersonalityNamesAsDiskutilWould) {
    struct Case {
        const char* type;
        const char* version;
        const char* personality;
    };
    for (const Case& c : {Case{"exfat", "1.0", "ExFAT"}, Case{"vfat", "FAT32", "MS-DOS FAT32"},
                          Case{"vfat", "FAT16", "MS-DOS FAT16"}, Case{"vfat", "", "MS-DOS FAT"},
                          Case{"msdos", "", "MS-DOS FAT"}, Case{"apfs", "", "APFS"}, Case{"hfsplus", "", "HFS+"},
                          Case{"ext4", "1.0", "ext4"}, Case{"fuseblk", "", "fuseblk"}}) {
        VolumeFacts f;
        f.fsType = c.type;
        f.fsVersion = c.version;
        EXPECT_EQ(f.personality(), c.personality) << c.type << " " << c.version;
    }
}

TEST(VolumeFacts, RendersTheLinesOfADiskutilReport) {
    VolumeFacts f;
    f.mountPoint = "/media/pilot/SD CARD";
    f.device = "/dev/sdc1";
    f.fsType = "exfat";
    f.volumeName = "SD CARD";
    f.readOnly = true;
    const std::string text = f.diskutilInfoText();
    EXPECT_NE(text.find("   Device Node:               /dev/sdc1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   Mount Point:               /media/pilot/SD CARD\n"), std::string::npos);
    EXPECT_NE(text.find("   File System Personality:   ExFAT\n"), std::string::npos);
    EXPECT_NE(text.find("   Volume Read-Only:          Yes\n"), std::string::npos);

    f.device = "nas.local:/footage";  // no device node for a share
    EXPECT_EQ(f.diskutilInfoText().find("Device Node"), std::string::npos);
}

TEST(Lsblk, ParsesPairLines) {
    auto pairs = Lsblk::parsePairs(R"(FSTYPE="exfat" FSVER="1.0" LABEL="SD\x20CARD" UUID="")");
    EXPECT_EQ(pairs["FSTYPE"], "exfat");
    EXPECT_EQ(pairs["FSVER"], "1.0");
    EXPECT_EQ(pairs["LABEL"], "SD CARD");
    EXPECT_EQ(pairs["UUID"], "");
    EXPECT_TRUE(Lsblk::parsePairs("garbage").empty());
}

TEST(VolumeFacts, AFuseMountOnADeviceIsResolvedThroughLsblk) {
    TempFolder dir;
    const std::string mount = dir.folder("media/SD CARD");
    std::vector<MountEntry> table = {
        {"/", "ext4", "/dev/vda", "rw", "rw", 254, 0},
        {mount, "fuseblk", "/dev/sdc1", "rw,nosuid", "rw,allow_other", 8, 33},
    };
    StandInTool lsblk(dir.path(), "lsblk", R"(echo 'FSTYPE="exfat" FSVER="1.0"')");
    SystemTools tools;
    tools.lsblk = lsblk.path();

    auto facts = VolumeFacts::of(mount + "/DCIM", table, tools);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->mountPoint, mount);
    EXPECT_EQ(facts->volumeName, "SD CARD");
    EXPECT_EQ(facts->fsType, "exfat");
    EXPECT_EQ(facts->personality(), "ExFAT");
    EXPECT_GT(facts->totalBytes, 0u);
    EXPECT_EQ(lsblk.argLists(),
              (std::vector<std::vector<std::string>>{{"-P", "-n", "-o", "FSTYPE,FSVER", "--", "/dev/sdc1"}}));

    tools.lsblk.clear();  // without lsblk the mount table's word stands
    EXPECT_EQ(VolumeFacts::of(mount, table, tools)->fsType, "fuseblk");
}

TEST(VolumeFacts, OfAFolderOnThisMachine) {
    TempFolder dir;
    auto facts = VolumeFacts::of(dir.path());
    ASSERT_TRUE(facts);
    EXPECT_FALSE(facts->fsType.empty());
    EXPECT_GT(facts->totalBytes, 0u);
    auto text = VolumeFacts::infoText(dir.path());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("File System Personality:"), std::string::npos);
}

}  // namespace
}  // namespace ferrow
