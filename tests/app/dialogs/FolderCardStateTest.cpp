// The folder card sheet: when the run may start, the DCIM note, the cloud
// box, and a scan of a folder that is no longer chosen being dropped.

#include "app/dialogs/FolderCardState.hpp"

#include <gtest/gtest.h>

#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// Builds a scan result by hand, so no cloud drive is needed. The file count is fixed at 12, which
// is where "2 of 12 files" further down comes from; `stubs` entries of equal size stand for the
// files kept only in the cloud.
CloudFiles::Report report(std::size_t stubs, std::uint64_t stubSize, std::uint64_t freeBytes, bool iCloud) {
    CloudFiles::Report r;
    r.files = 12;
    r.isICloudManaged = iCloud;
    r.freeBytes = freeBytes;
    for (std::size_t i = 0; i < stubs; ++i) r.stubs.push_back({"/f/" + std::to_string(i), stubSize, false});
    return r;
}

TEST(FolderCardState, OpensWithTheNextFreeNameAndNoFolder) {
    // The first list holds known names, the second names that may not be used again, the third
    // folders that are refused. Number 2 is free here, yet the sheet offers 5: gaps are not
    // filled, and the second list counts too, since its 4 is the highest.
    const FolderCardState::Context ctx{{"FLD_MAC.1", "fld_mac.3"}, {"FLD_MAC.4"}, {}};
    const auto s = FolderCardState::opened(ctx);
    EXPECT_EQ(s.name, "FLD_MAC.5");
    EXPECT_EQ(s.folderText(), "No folder chosen");
    EXPECT_EQ(s.primaryTitle(), "Offload");
    EXPECT_FALSE(s.ready(ctx));
    // Without a folder the sheet is not ready, but it has nothing to refuse either.
    EXPECT_FALSE(s.refusal(ctx));
}

TEST(FolderCardState, ReadyNeedsAnAcceptedFolderAGoodNameAFinishedScanAndRoom) {
    test::TempFolder t;
    t.folder("footage/DCIM/100MEDIA");
    t.folder("storage");
    const FolderCardState::Context ctx{{"FLD_MAC.1"}, {"SD_128"}, {t / "storage"}};

    FolderCardState s = FolderCardState::opened(ctx);
    ASSERT_TRUE(s.chose(t / "footage", ctx));
    // The DCIM folder is noticed at the choice itself, before any scan result is in.
    EXPECT_TRUE(s.hasDCIM);
    EXPECT_EQ(s.note, "\u2713 A DCIM folder was found inside.");
    EXPECT_TRUE(s.scanning);
    EXPECT_FALSE(s.ready(ctx)) << "not while the scan runs";

    // Zero free bytes do not hold the run back here, because no file has to be fetched first.
    ASSERT_TRUE(s.applyScan(t / "footage", report(0, 0, 0, false)));
    EXPECT_TRUE(s.ready(ctx));

    struct NameCase {
        std::string name;
        bool ready;
        std::size_t problems;
    };
    // "ABCDEFGHIJKL" has 12 characters, one over the limit of 11 that the counter shows. "sd_128"
    // clashes with "SD_128" from the second list although the case differs.
    const NameCase names[] = {
        {"FLD_MAC.2", true, 0},   {"", false, 1},       {"ABCDEFGHIJKL", false, 1},
        {".hidden", false, 1},    {"sd_128", false, 1}, {"fld_mac.1", true, 0},  // known, other case: a note only
    };
    for (const auto& c : names) {
        // Only the name changes between cases; the folder and its finished scan stay valid, so
        // readiness follows the name at once.
        s.name = c.name;
        EXPECT_EQ(s.ready(ctx), c.ready) << c.name;
        EXPECT_EQ(s.nameProblems(ctx).size(), c.problems) << c.name;
    }
    s.name = "fld_mac.1";
    EXPECT_TRUE(s.known(ctx));
    s.name = "";
    EXPECT_EQ(s.counterText(), "0/11");
    EXPECT_EQ(s.nameProblems(ctx).front(), "Enter a name.");
}

TEST(FolderCardState, ARefusedFolderIsNotScannedAndAFolderWithoutDCIMStillGoes) {
    test::TempFolder t;
    t.folder("storage/inside");
    t.file("loose/clip.MP4", "x");
    const FolderCardState::Context ctx{{}, {}, {t / "storage"}};

    FolderCardState s = FolderCardState::opened(ctx);
    EXPECT_FALSE(s.chose(t / "storage/inside", ctx));
    EXPECT_FALSE(s.scanning);
    EXPECT_EQ(s.refusal(ctx), "That folder is part of Ferrow's own storage area.");
    EXPECT_FALSE(s.ready(ctx));

    // An accepted folder replaces the refused one, and the earlier refusal does not keep the sheet
    // from becoming ready.
    EXPECT_TRUE(s.chose(t / "loose", ctx));
    EXPECT_FALSE(s.hasDCIM);
    EXPECT_EQ(s.note,
              "No DCIM folder inside \u2014 its contents will be moved into a new DCIM folder within it before the "
              "offload starts.");
    ASSERT_TRUE(s.applyScan(t / "loose", report(0, 0, 0, false)));
    EXPECT_TRUE(s.ready(ctx));
}

TEST(FolderCardState, AScanOfAnEarlierFolderIsDroppedAndTheNewerOneDecides) {
    test::TempFolder t;
    t.folder("first/DCIM");
    t.folder("second/DCIM");
    const FolderCardState::Context ctx{};
    FolderCardState s = FolderCardState::opened(ctx);
    ASSERT_TRUE(s.chose(t / "first", ctx));
    ASSERT_TRUE(s.chose(t / "second", ctx));

    // This late result would leave far too little room (3 GB to fetch, 1 byte free), so taking it
    // by mistake would show. It must change nothing: the scan of the second folder is still
    // awaited.
    EXPECT_FALSE(s.applyScan(t / "first", report(3, 1'000'000'000, 1, false)));
    EXPECT_TRUE(s.scanning);
    EXPECT_FALSE(s.cloud);

    EXPECT_TRUE(s.applyScan(t / "second", report(0, 0, 0, true)));
    EXPECT_FALSE(s.scanning);
    EXPECT_TRUE(s.ready(ctx));
    EXPECT_EQ(s.primaryTitle(), "Offload");
    // A cloud drive folder with every file present gets the single deletion line instead of the
    // box.
    EXPECT_FALSE(s.cloudBox());
    EXPECT_EQ(s.iCloudLine(),
              "This folder is in a cloud drive. When the upload is verified it is deleted, which also removes it from "
              "the cloud drive and your other devices (its trash may keep them for a while).");
}

TEST(FolderCardState, CloudOnlyFilesNeedRoomForThemAndTheHeadroom) {
    test::TempFolder t;
    t.folder("cloud/DCIM");
    const FolderCardState::Context ctx{};
    FolderCardState s = FolderCardState::opened(ctx);
    ASSERT_TRUE(s.chose(t / "cloud", ctx));
    // 2 × 2 GB to fetch, 5 GB free: short by 4 GB + 10 GiB − 5 GB.
    ASSERT_TRUE(s.applyScan(t / "cloud", report(2, 2'000'000'000, 5'000'000'000, true)));
    EXPECT_EQ(s.primaryTitle(), "Download & Offload");
    EXPECT_FALSE(s.ready(ctx));
    const auto box = s.cloudBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->headline, "2 of 12 files (4.0 GB) are stored only in the cloud.");
    EXPECT_NE(box->download.find("it needs about 4.0 GB of free space on this computer (5.0 GB free)."), std::string::npos);
    EXPECT_FALSE(box->iCloud.empty());
    // In numbers: 4.0 GB + 10.74 GB (10 GiB) − 5.0 GB = 9.74 GB, shown as 9.7.
    EXPECT_EQ(box->shortfall, "Not enough free space: free at least 9.7 GB more on this computer, then choose the folder again.");
    // The box carries its own cloud drive text, so the separate line stays empty.
    EXPECT_EQ(s.iCloudLine(), "");

    // With room: the box stays, without the red line, and the run may start.
    ASSERT_TRUE(s.chose(t / "cloud", ctx));
    // The fresh scan reports 50 GB free against the 14.74 GB needed. The folder is no longer
    // marked as cloud-managed, which empties the box's cloud drive text, while the two stubs keep
    // the box itself.
    ASSERT_TRUE(s.applyScan(t / "cloud", report(2, 2'000'000'000, 50'000'000'000, false)));
    EXPECT_TRUE(s.ready(ctx));
    EXPECT_EQ(s.cloudBox()->shortfall, "");
    EXPECT_EQ(s.cloudBox()->iCloud, "");
}

}  // namespace
}  // namespace ferrow
