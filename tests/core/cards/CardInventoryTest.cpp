/*
 * Checks how the files of a card are sorted into videos, subtitles, photos, panorama tiles,
 * hyperlapse frames and the rest. CardInventory::classify judges one walked file by its name,
 * suffix and folders, and scan adds up files, bytes and sets per kind. Some tests build WalkedFile
 * values in memory; the mixed tree is written to a temporary folder and passes through FileWalk
 * first, as the input of scan is a plain list of walked files.
 */
#include "cards/CardInventory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/FileWalk.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using FileKind = CardInventory::Kind;

// Builds a walk result without touching the disk: "100MEDIA/A.MP4" becomes the parts "100MEDIA"
// and "A.MP4". The size is free to choose, so huge files cost nothing.
WalkedFile walked(const std::string& rel, std::uint64_t size = 0, const std::string& root = "/card/DCIM") {
    WalkedFile f;
    std::stringstream in(rel);
    for (std::string part; std::getline(in, part, '/');) f.parts.push_back(part);
    f.size = size;
    f.root = root;
    return f;
}

TEST(CardInventory, ClassifiesByNameSuffixAndFolder) {
    // An empty kind means that the file is left out of the inventory altogether, which differs
    // from FileKind::other.
    struct Case {
        const char* rel;
        std::optional<FileKind> kind;
    };
    // Suffixes and set folders match in either case, but a folder must match as a whole:
    // MyPanoramas is no set. The set folders turn photos into tiles or frames and leave an MP4 a
    // video. When both folders are in the path, panorama wins whichever comes first.
    const std::vector<Case> cases{
        {"100MEDIA/DJI_0001.MP4", FileKind::video},
        {"100MEDIA/DJI_0001.SRT", FileKind::srt},
        {"100MEDIA/._DJI_0001.MP4", std::nullopt},
        {"100MEDIA/.hidden", std::nullopt},
        {"100MEDIA/DJI_0001.LRF", FileKind::other},
        {"100MEDIA/DJI_0001.JPG", FileKind::photo},
        {"Camera01/VID_0001.insv", FileKind::video},
        {"Camera01/CAM_0001.OSV", FileKind::video},
        {"100APPLE/IMG_0001.heic", FileKind::photo},
        {"100GOPRO/GOPR0001.GPR", FileKind::other},
        {"README", FileKind::other},
        {"100MEDIA/clip.", FileKind::other},
        {"Panorama/DJI_0002.JPG", FileKind::panoTile},
        {"PANORAMA/001_0001/DJI_0002.DNG", FileKind::panoTile},
        {"HYPERLAPSE/001/DJI_0002.JPG", FileKind::hyperlapse},
        {"HYPERLAPSE/PANORAMA/DJI_0002.JPG", FileKind::panoTile},
        {"panorama/HYPERLAPSE/DJI_0002.JPG", FileKind::panoTile},
        {"MyPanoramas/DJI_0002.JPG", FileKind::photo},
        // Only folders count: a file named like a set folder is just a photo.
        {"100MEDIA/panorama.jpg", FileKind::photo},
        {"PANORAMA/001/DJI_0002.MP4", FileKind::video},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CardInventory::classify(walked(c.rel)), c.kind) << c.rel;
    }
}

TEST(CardInventory, EmptyListIsTheEmptyInventory) {
    const CardInventory inv = CardInventory::scan({});
    EXPECT_EQ(inv, CardInventory{});
    EXPECT_EQ(inv.totalFiles(), 0);
    EXPECT_EQ(inv.totalBytes(), 0u);
}

TEST(CardInventory, ScansAMixedCardTree) {
    test::TempFolder card;
    card.sizedFile("DCIM/100MEDIA/DJI_0001.MP4", 5000);
    card.sizedFile("DCIM/100MEDIA/DJI_0001.SRT", 70);
    card.sizedFile("DCIM/100MEDIA/._DJI_0001.MP4", 4096);
    card.sizedFile("DCIM/100MEDIA/DJI_0001.LRF", 900);
    card.sizedFile("DCIM/100MEDIA/DJI_0002.JPG", 300);
    card.sizedFile("DCIM/100MEDIA/DJI_0003.DNG", 1200);
    for (int i = 1; i <= 3; ++i) card.sizedFile("DCIM/PANORAMA/001_0001/DJI_000" + std::to_string(i) + ".JPG", 10);
    card.sizedFile("DCIM/PANORAMA/002_0001/DJI_0001.JPG", 11);
    card.sizedFile("DCIM/HYPERLAPSE/001/DJI_0001.JPG", 20);
    card.sizedFile("DCIM/HYPERLAPSE/001/DJI_0002.JPG", 20);
    card.sizedFile("DCIM/HYPERLAPSE/001/DJI_0003.MP4", 3000);
    // A second DCIM folder (as some cameras write) with its own set whose
    // relative folder equals one of the first.
    card.sizedFile("PRIVATE/DCIM/PANORAMA/001_0001/DJI_0001.JPG", 12);

    // Each DCIM folder is walked on its own, so its files carry their own root and equal relative
    // paths can still be told apart.
    std::vector<WalkedFile> files;
    for (const std::filesystem::path& dcim : {card / "DCIM", card / "PRIVATE/DCIM"}) {
        for (WalkedFile& f : FileWalk::sortedByPath(FileWalk::regularFiles(dcim))) files.push_back(std::move(f));
    }
    const CardInventory inv = CardInventory::scan(files);

    // The three numbers are files, bytes and sets. The second video is the MP4 from the hyperlapse
    // folder: 5000 + 3000 = 8000.
    EXPECT_EQ(inv.videos, (CardInventory::Bucket{2, 8000, 0}));
    EXPECT_EQ(inv.srt, (CardInventory::Bucket{1, 70, 0}));
    EXPECT_EQ(inv.photos, (CardInventory::Bucket{2, 1500, 0}));
    // Tiles add up to 3 × 10 + 11 + 12 = 53 bytes. There are three sets, because 001_0001 under
    // the second DCIM counts apart from the one under the first.
    EXPECT_EQ(inv.panoTiles, (CardInventory::Bucket{5, 53, 3}));
    // The two frames share folder 001 and so make one set; the video beside them is not counted
    // here.
    EXPECT_EQ(inv.hyperlapse, (CardInventory::Bucket{2, 40, 1}));
    EXPECT_EQ(inv.other, (CardInventory::Bucket{1, 900, 0}));
    // Fourteen files were written; the one starting with "._" is counted neither here nor in the
    // bytes.
    EXPECT_EQ(inv.totalFiles(), 13);
    EXPECT_EQ(inv.totalBytes(), 10563u);
}

// Each size alone is already above the 4,294,967,295 that 32 bits can hold, so both the per-file
// size and the sums must be 64 bits wide.
TEST(CardInventory, ByteTotalsDoNotWrapAt32Bits) {
    const CardInventory inv = CardInventory::scan({walked("100MEDIA/A.MP4", 5'000'000'000ULL),
                                                    walked("100MEDIA/B.MP4", 5'000'000'000ULL)});
    EXPECT_EQ(inv.videos.bytes, 10'000'000'000ULL);
    EXPECT_EQ(inv.totalBytes(), 10'000'000'000ULL);
}

}  // namespace
}  // namespace ferrow
