/*
 * Builds small MP4 files box by box and checks two layers of the reader. model takes a path, finds
 * the item list under moov, udta and meta, and gives one cleaned-up name or empty text. boxes
 * lists the boxes of a byte range in an open file, and its tests spell out offsets and sizes. One
 * test reads a clip written by ffmpeg, so the handmade layout is not the only evidence.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "metadata/ITunesAtoms.hpp"
#include "support/TempFolder.hpp"
#include "support/MediaFixtures.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {

// An ilst item: the item box holding a "data" box (type indicator, locale, text).
std::string item(std::string_view type, std::string_view text) {
    // The length 8 must be given, because the literal starts with a zero byte and would otherwise
    // count as empty.
    return mp4Box(type, mp4Box("data", std::string("\0\0\0\1\0\0\0\0", 8) + std::string(text)));
}

std::string movieWithItems(std::string_view items) {
    // The four zero bytes are the version and flags that meta carries before its child boxes.
    const std::string meta = mp4Box("meta", std::string(4, '\0') + mp4Box("hdlr", std::string(25, '\0')) +
                                                mp4Box("ilst", items));
    return mp4Box("ftyp", "isom") + mp4Box("moov", mp4Box("mvhd", std::string(100, '\0')) + mp4Box("udta", meta));
}

}  // namespace

TEST(ITunesAtoms, FirstNonEmptyItemInToolEncoderModelOrder) {
    // The literal is split before "enc" because e is a hex digit and would be read as part of the
    // \xA9 escape. A blank first item does not hand over to a second one of its type: " " and
    // "Second Tool" lead on to "Model Y".
    const struct {
        const char* name;
        std::string items;
        std::string expected;
    } cases[] = {
        {"empty tool item, encoder with spaces", item("\xA9too", "") + item("\xA9" "enc", "  Hero Encoder \n"),
         "Hero Encoder"},
        {"model item listed first still comes last", item("\xA9mod", "Model X") + item("\xA9too", "Tool 1"), "Tool 1"},
        {"only the first item of a type counts",
         item("\xA9too", " ") + item("\xA9too", "Second Tool") + item("\xA9mod", "Model Y"), "Model Y"},
        {"UTF-8 form of the copyright sign is another type", item("\xC2\xA9too", "Wrong"), ""},
        {"invalid bytes are replaced", item("\xA9too", "Cam\xFF"), "Cam\xEF\xBF\xBD"},
        {"data box without payload", mp4Box("\xA9too", mp4Box("data", std::string(8, '\0'))), ""},
        {"item without data box", mp4Box("\xA9too", mp4Box("name", "abcd")), ""},
    };
    TempFolder tree;
    for (const auto& c : cases) {
        const std::string path = tree.file("clip.mov", movieWithItems(c.items));
        EXPECT_EQ(ITunesAtoms::model(path), c.expected) << c.name;
    }
}

TEST(ITunesAtoms, MissingBoxesGiveEmptyText) {
    TempFolder tree;
    // A missing item list, a missing udta, an empty file and a missing file all give the same
    // empty text.
    const std::string noIlst = mp4Box("moov", mp4Box("udta", mp4Box("meta", std::string(4, '\0') +
                                                                             mp4Box("hdlr", std::string(25, '\0')))));
    EXPECT_EQ(ITunesAtoms::model(tree.file("a.mp4", noIlst)), "");
    EXPECT_EQ(ITunesAtoms::model(tree.file("b.mp4", mp4Box("moov", mp4Box("mvhd", "")))), "");
    EXPECT_EQ(ITunesAtoms::model(tree.file("c.mp4", "")), "");
    EXPECT_EQ(ITunesAtoms::model(tree / "missing.mp4"), "");
}

TEST(ITunesAtoms, ReadsTheToolItemFfmpegWrites) {
    TempFolder tree;
    const std::string clip = tree / "clip.mp4";
    makeClip(clip);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the version that follows may vary.
    EXPECT_EQ(ITunesAtoms::model(clip).rfind("Lavf", 0), 0u) << ITunesAtoms::model(clip);
}

TEST(ITunesAtomsBoxes, WalkStopsAtTheFirstBoxThatDoesNotFit) {
    TempFolder tree;
    const std::string a = mp4Box("aaaa", "12345678");
    const std::string b = mp4Box("bbbb", "");
    const std::string path = tree.file("boxes.bin", a + b + "12345" + mp4Box("late", ""));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // 16 + 8 + 5 = 29. The last five bytes are too few for an 8-byte box header, so the walk ends
    // after two boxes.
    const std::uint64_t end = a.size() + b.size() + 5;

    auto boxes = ITunesAtoms::boxes(fd, 0, end);
    ASSERT_EQ(boxes.size(), 2u);
    // The numbers are the start, the header length and the whole size: 8 header bytes and 8 of
    // payload make 16.
    EXPECT_EQ(boxes[0], (ITunesAtoms::Box{"aaaa", 0, 8, 16}));
    EXPECT_EQ(boxes[1], (ITunesAtoms::Box{"bbbb", 16, 8, 8}));

    // A box that overhangs its range is not listed; a size-0 box fills it.
    EXPECT_EQ(ITunesAtoms::boxes(fd, 0, a.size() - 1).size(), 0u);
    ::close(fd);

    const std::string zero = tree.file("zero.bin", mp4Box("aaaa", "") + mp4Header(0, "rest") + "xyz");
    const int fz = ::open(zero.c_str(), O_RDONLY);
    boxes = ITunesAtoms::boxes(fz, 0, 19);
    ASSERT_EQ(boxes.size(), 2u);
    // Size 0 means up to the end of the range: 19 - 8 = 11, the header and "xyz".
    EXPECT_EQ(boxes[1], (ITunesAtoms::Box{"rest", 8, 8, 11}));
    // Large sizes: a 64-bit length of 15 or less stops the walk.
    const std::string large = tree.file("large.bin", mp4LargeBoxHeader("big1", 20) + "1234" +
                                                         mp4LargeBoxHeader("big2", 15) + std::string(8, '\0'));
    const int fl = ::open(large.c_str(), O_RDONLY);
    // 20 + 16 + 8 = 44, so 24 bytes remain for big2 and its claimed 15 would fit. It is refused
    // because it is less than its own 16-byte header.
    boxes = ITunesAtoms::boxes(fl, 0, 44);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (ITunesAtoms::Box{"big1", 0, 16, 20}));
    ::close(fz);
    ::close(fl);
}
