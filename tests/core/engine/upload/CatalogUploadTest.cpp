// Pass 3 into a dated catalog with the real rclone: the tree of links, what
// it files and proves, what the run remembers, and the shadow record.

#include <gtest/gtest.h>

#include "engine/shared/CardFiles.hpp"
#include "engine/upload/CatalogUpload.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/LaneUpload.hpp"
#include "support/MediaFixtures.hpp"
#include "core/engine/UploadRig.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "foundation/TimeZone.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

const std::string kClip = "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u";
const std::string kPan = "Photographs/Catalog/2024/06/14/2024-06-14_10.40.00-unknown-u-pan";

// The card's clip with its subtitle and a panorama set, opened without
// exiftool (names carry the times) with the settings `change` makes, and
// staged.
UploadRig::Staged catalogCard(UploadRig& rig, const std::function<void(EngineSettings&)>& change) {
    fixTimeZone();
    rig.cardFile("DCIM/100MEDIA/DJI_20240614102231_0001_D.MP4", "clip one");
    rig.cardFile("DCIM/100MEDIA/DJI_20240614102231_0001_D.SRT", "srt one");
    rig.cardFile("DCIM/PANORAMA/001/DJI_20240614104000_0002_D.JPG", "pano a");
    rig.cardFile("DCIM/PANORAMA/001/PANO_0003.JPG", "pano b");
    auto s = rig.settings(rig.localTarget());
    s.exiftool = std::nullopt;
    change(s);
    rig.open(std::move(s));
    return rig.stage();
}

}  // namespace

TEST(CatalogUploadTest, FilesOnlyTheCardsFilesAndProvesThem) {
    UploadRig rig;
    const auto st = catalogCard(rig, [](EngineSettings& s) { s.layout = DestinationLayout::catalog; });
    // What passes 1 and 2 walked on the card.
    const FolderFindings walked{CardFiles::walk(st.src)};
    // A file of a copy cut short is in the staged copy, not on the card; a
    // tree left by an earlier attempt is in the way; the library already
    // holds a clip of the first name.
    writeFile(st.localDCIM / "100MEDIA/DJI_20240614102231_0009_D.MP4", "half a clip");
    writeFile(CatalogUpload::arrangedTree(st.localDCIM) / "stale/old.MP4", "old");
    writeFile(rig.destRoot / (kClip + ".mp4"), "another card's clip");

    std::set<std::string> proven;
    CatalogFiling filing;
    ASSERT_TRUE(LaneUpload::rcloneUploadAll(*rig.session, st.src, st.localDCIM, walked, "DCIM",
                                            DestinationCheck::destination(*rig.session, st.src), {}, true, &proven,
                                            &filing))
        << rig.logText();
    EXPECT_EQ(proven, (std::set<std::string>{"100MEDIA/DJI_20240614102231_0001_D.MP4",
                                             "100MEDIA/DJI_20240614102231_0001_D.SRT",
                                             "PANORAMA/001/DJI_20240614104000_0002_D.JPG",
                                             "PANORAMA/001/PANO_0003.JPG"}));
    const auto filed = filesBelow(rig.destRoot);
    EXPECT_EQ(std::set<std::string>(filed.begin(), filed.end()),
              (std::set<std::string>{kPan + "/0003.JPG", kPan + "/DJI_20240614104000_0002_D.JPG", kClip + "-1.mp4",
                                        kClip + "-1.srt", kClip + ".mp4"}));
    EXPECT_EQ(readFile(rig.destRoot / (kClip + ".mp4")), "another card's clip");
    EXPECT_EQ(readFile(rig.destRoot / (kClip + "-1.mp4")), "clip one");
    EXPECT_FALSE(fs::exists(CatalogUpload::arrangedTree(st.localDCIM)));

    const std::string log = rig.logText();
    EXPECT_TRUE(contains(log, "PASS 3 ▶ Upload to Test Library  (Catalog layout: 4 file(s) in 2 folder(s))\n")) << log;
    EXPECT_TRUE(contains(log, "         src  : " + CatalogUpload::arrangedTree(st.localDCIM).string() + "\n"));
    const auto records = rig.records("catalog_upload");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].getInt("files"), 4);
    EXPECT_EQ(records[0].getString("outcome"), "ok");
    const std::string root = rig.destRoot.string();
    std::vector<std::string> dirs = filing.folders;
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(dirs, (std::vector<std::string>{":local:" + root + "/" + kPan,
                                              ":local:" + root + "/" + kClip.substr(0, kClip.rfind('/'))}));
    EXPECT_EQ(filing.panoramaFolders, (std::vector<std::string>{root + "/" + kPan}));
    EXPECT_EQ(filing.files.size(), 4u);
    EXPECT_TRUE(filing.files.front().starts_with(root + "/"));
    EXPECT_FALSE(filing.files.front().starts_with(root + "//"));

    // In the receiving layout without a shadow folder nothing is recorded.
    EXPECT_FALSE(contains(log, "Catalog shadow"));
}

TEST(CatalogUploadTest, TheReceivingLayoutRecordsTheShadow) {
    UploadRig rig;
    const auto st = catalogCard(rig, [&](EngineSettings& s) { s.shadowDir = rig.support / "shadow"; });
    ASSERT_TRUE(LaneUpload::rcloneUploadAll(*rig.session, st.src, st.localDCIM, {}, "DCIM",
                                            DestinationCheck::destination(*rig.session, st.src), {}, true));
    const auto loaded = CatalogShadow::load(rig.support / "shadow");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].card, "DCIM");
    EXPECT_EQ(loaded[0].date, "20240501");
    ASSERT_EQ(loaded[0].items.size(), 4u);
    EXPECT_EQ(loaded[0].items[0], (CatalogShadow::Item{"100MEDIA/DJI_20240614102231_0001_D.MP4", kClip + ".mp4", 8}));
    const auto names = folderNames(rig.support / "shadow");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(contains(rig.logText(), "  Catalog shadow: 4 file(s) recorded for comparison (" + names[0] + ")\n"));
    // The shadow does not change where the card went.
    EXPECT_FALSE(fs::exists(rig.destRoot / "Videos"));
}

TEST(CatalogUploadTest, DiagnosticReports) {
    fixTimeZone();
    TempFolder t;
    t.file("DCIM/100MEDIA/DJI_20240614102231_0001_D.MP4", "x");
    // With exiftool the devices are resolved first; a file it cannot read
    // still gets its name's time.
    const std::string preview = CatalogUpload::previewReport(t / "DCIM", std::nullopt, {}, kExifTool,
                                                             TimeZone::named("Etc/GMT-2"));
    EXPECT_TRUE(preview.starts_with("Catalog preview — " + (t / "DCIM").string() +
                                    "\nLibrary: none given (collisions inside this card only)\n  100MEDIA/"))
        << preview;
    EXPECT_TRUE(contains(preview, "  →  Videos/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u.mp4\n")) << preview;

    // The shadow check reads the folder's expectations and compares them.
    const std::vector<CatalogLayout::Entry> entries = {{"100MEDIA/DJI_20240614102231_0001_D.MP4", kClip + ".mp4"}};
    ASSERT_TRUE(CatalogShadow::record("CARD", "20240614", t / "DCIM", entries, t / "shadow"));
    t.file("Volumes/Videos/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u.mp4", "x");
    const std::string report = CatalogUpload::shadowCheckReport(
        t / "shadow", CatalogUpload::defaultShadowRoots(t / "Volumes"), CatalogUpload::defaultShadowBar);
    EXPECT_TRUE(contains(report, "EXPLAINED  CARD 20240614: 1 file(s) · 1 exact ·")) << report;
    EXPECT_TRUE(report.ends_with("Cards fully explained: 1 of 5 needed for cutover (0 still waiting for Valdrisk to "
                                 "file them, 1 recorded).\n"))
        << report;
}
