/*
 * Builds small MP4 files and protobuf messages as byte strings and checks what the Mdat reader
 * makes of them. The tests that go through Mdat::read write a file into a temporary folder first,
 * so they also cover finding the mdat box, its header forms and how far into the file and the
 * payload the reader looks. The protoStrings and varint tests work on strings in memory and pin
 * down the message walk itself. Unreadable input is expected to give an empty record or the texts
 * gathered so far, while varint reports a truncated number by throwing.
 */
#include <gtest/gtest.h>

#include "metadata/Mdat.hpp"
#include "support/TempFolder.hpp"
#include "support/MediaFixtures.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {

// A message as a camera writes it: serial in field 5, model in field 10 and
// a firmware text in a nested message.
std::string cameraMessage(std::string_view serial, std::string_view model = "Osmo Pocket 3",
                          std::string_view firmware = "fw 01.04.0500.2") {
    // The integer in field 7 is there to be stepped over: 300 takes two varint bytes, so a walk
    // that misjudged its length would lose the model behind it. The firmware sits one level down,
    // in field 3 of field 12, and is found only if nested messages are opened.
    return pbBytes(5, serial) + pbInt(7, 300) + pbBytes(10, model) + pbBytes(12, pbBytes(3, firmware));
}

// Writes and reads within one expression, so a loop can reuse the one file name in a shared
// folder: no path is kept after the call.
MdatMetadata readBytes(const TempFolder& tree, std::string_view bytes) {
    return Mdat::read(tree.file("clip.mp4", std::string(bytes)));
}

}  // namespace

TEST(Mdat, ReadsSerialModelAndFirmwareFromTheHeadOfMdat) {
    TempFolder tree;
    const auto meta = readBytes(tree, mp4WithMdat(mdatPayload(cameraMessage("QDGJ8KA00125M"))));
    // The firmware is only the dotted part of its text: "fw 01.04.0500.2" is expected without the
    // leading "fw ".
    EXPECT_EQ(meta, MdatMetadata("QDGJ8KA00125M", "Osmo Pocket 3", "01.04.0500.2"));
    EXPECT_FALSE(meta.isEmpty());
}

TEST(Mdat, SerialMustBeTwelveToTwentyTwoCapitalsOrDigits) {
    struct Case {
        std::string serial;
        bool accepted;
    };
    // Both ends of the range are tried from inside and outside. The last two serials have 12 and
    // 13 characters, so their length cannot be what rejects them, only the lower-case f and the
    // hyphen.
    const Case cases[] = {
        {"ABCDEF123456", true},            // 12
        {"ABCDEFGHIJ0123456789XY", true},  // 22
        {"ABCDEF12345", false},            // 11
        {"ABCDEFGHIJ0123456789XYZ", false},  // 23
        {"ABCDEf123456", false},
        {"ABCDEF-123456", false},
    };
    TempFolder tree;
    for (const Case& c : cases) {
        const auto meta = readBytes(tree, mp4WithMdat(mdatPayload(cameraMessage(c.serial))));
        EXPECT_EQ(meta.serial.has_value(), c.accepted) << c.serial;
        // The EXPECT above does not end the test, and an empty optional must not be dereferenced.
        if (c.accepted) {
            EXPECT_EQ(*meta.serial, c.serial);
        }
        // Model and firmware are read whatever the serial.
        EXPECT_EQ(meta.model, std::optional<std::string>("Osmo Pocket 3")) << c.serial;
        EXPECT_EQ(meta.firmware, std::optional<std::string>("01.04.0500.2")) << c.serial;
    }
}

TEST(Mdat, LargeSizeBoxPayloadStartsSixteenBytesIn) {
    TempFolder tree;
    const std::string payload = mdatPayload(cameraMessage("ABCDEF123456"));
    // The size declared in the header counts its own sixteen bytes. Growing the file to the same 1
    // MiB makes the box end exactly at the end of the file, with zeros behind the message.
    const std::string path = tree.file("large.mov", mp4LargeBoxHeader("mdat", 1024 * 1024) + payload);
    std::filesystem::resize_file(path, 1024 * 1024);
    EXPECT_EQ(Mdat::read(path).serial, std::optional<std::string>("ABCDEF123456"));
}

TEST(Mdat, BoxHeadersAreLookedForOnlyBelowTwentyMebibytes) {
    TempFolder tree;
    const std::string mdat = mp4Box("mdat", mdatPayload(cameraMessage("ABCDEF123456")));
    // At kScanLimit - 8 the eight header bytes end exactly on the limit and the box is still read,
    // although its payload lies wholly beyond it. At kScanLimit the header starts on the limit and
    // the box is not found. The limit therefore bounds where headers are looked for, not where the
    // payload may be.
    for (const std::uint64_t at : {Mdat::kScanLimit - 8, Mdat::kScanLimit}) {
        // A "free" box covers everything before the mdat box; the file is
        // sparse and larger than the limit either way.
        const std::string path = tree.file("far.mp4", mp4Header(static_cast<std::uint32_t>(at), "free"));
        // The file must be exactly `at` bytes long here, because the append below puts the mdat
        // box at the current end, which is where the "free" box says it stops.
        std::filesystem::resize_file(path, at);
        {
            std::FILE* f = std::fopen(path.c_str(), "ab");
            ASSERT_NE(f, nullptr);
            std::fwrite(mdat.data(), 1, mdat.size(), f);
            // Closing flushes the box before the file grows. Append mode writes at the end of the
            // file, so bytes flushed after the resize would land behind the added space and not at
            // `at`.
            std::fclose(f);
        }
        std::filesystem::resize_file(path, Mdat::kScanLimit + 1024 * 1024);
        const auto meta = Mdat::read(path);
        if (at < Mdat::kScanLimit) {
            EXPECT_EQ(meta.serial, std::optional<std::string>("ABCDEF123456"));
        } else {
            EXPECT_TRUE(meta.isEmpty());
        }
    }
}

TEST(Mdat, UnreadableLayoutsGiveAnEmptyRecord) {
    const std::string good = mp4Box("mdat", mdatPayload(cameraMessage("ABCDEF123456")));
    // Several cases put a perfectly readable mdat message behind the fault, so an empty record
    // proves that the reader stopped there. A size of 0 means the box takes up the rest of the
    // file, and a size of 4 or 3 cannot even hold the eight header bytes.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no mdat box", mp4Box("ftyp", "isom") + mp4Box("moov", "")},
        {"box running to the end of the file", mp4Header(0, "free") + good},
        {"box shorter than its header", mp4Header(4, "free") + good},
        {"short header", std::string("\0\0\0", 3)},
        {"empty file", ""},
        {"first varints fail", mp4Box("mdat", std::string("\x80", 1))},
        {"mdat shorter than its header", mp4Header(3, "mdat") + mdatPayload(cameraMessage("ABCDEF123456"))},
    };
    TempFolder tree;
    for (const auto& c : cases) EXPECT_TRUE(readBytes(tree, c.bytes).isEmpty()) << c.name;
    // A path that cannot be read as a file gives the same empty record; an exception here would
    // fail the test.
    EXPECT_TRUE(Mdat::read(tree / "missing.mp4").isEmpty());
    EXPECT_TRUE(Mdat::read(tree.path()).isEmpty());  // a folder
}

TEST(Mdat, OnlyTheFirstMdatBoxIsRead) {
    TempFolder tree;
    // The first box is well formed but holds just an integer, so it yields no text. The serial in
    // the second box must not make up for that.
    const auto meta = readBytes(tree, mp4Box("mdat", mdatPayload(pbInt(1, 1))) +
                                          mp4Box("mdat", mdatPayload(cameraMessage("ABCDEF123456"))));
    EXPECT_TRUE(meta.isEmpty());
}

TEST(Mdat, PayloadIsCappedAtFourKibibytes) {
    TempFolder tree;
    // Field 10 lies beyond the first 4096 bytes: the walk stops at the
    // length that passes the end of what was read.
    const std::string filler = pbBytes(9, std::string(5000, 'x'));
    const auto meta = readBytes(tree, mp4WithMdat(mdatPayload(pbBytes(5, "ABCDEF123456") + filler +
                                                              pbBytes(10, "Late Model"))));
    // The serial was gathered before the walk stopped, and it stays.
    EXPECT_EQ(meta.serial, std::optional<std::string>("ABCDEF123456"));
    EXPECT_EQ(meta.model, std::nullopt);
}

TEST(MdatProtoStrings, GathersPrintableTextsOfAtLeastFourScalars) {
    // Only fields 2 and 6 pass. Field 1 has three characters, 3 and 4 hold a tab and a NUL, 7 is
    // not valid UTF-8, 8 is an integer and 9 starts with U+2028, a line separator. Field 6 has
    // four scalars in six bytes, so counting bytes would not be the same rule. The last literal is
    // split because "abcd" would otherwise be read as part of the hex escape.
    const std::string msg = pbBytes(1, "abc") + pbBytes(2, "abcd") + pbBytes(3, "ab\tcd") +
                            pbBytes(4, std::string("ab\0cd", 5)) + pbBytes(6, "\xC3\xA9t\xC3\xA9s") +
                            pbBytes(7, "\xFF\xFEzzzz") + pbInt(8, 5) + pbBytes(9, "\xE2\x80\xA8" "abcd");
    const auto fields = Mdat::protoStrings(msg, 0);
    EXPECT_EQ(fields.inOrder(), (std::vector<std::string>{"abcd", "\xC3\xA9t\xC3\xA9s"}));
    EXPECT_EQ(fields.order, (std::vector<std::uint64_t>{2, 6}));
}

TEST(MdatProtoStrings, FirstTextPerNumberWinsAndDepthIsLimited) {
    // Field 2 at depth 0 and again nested: the depth-0 text stays.
    const std::string nested = pbBytes(2, "inner text") + pbBytes(3, "nested three");
    // Nested fields share one set of numbers with the outer ones: field 3 is met only inside field
    // 4 and is still found as 3, and the second field 2 adds no entry to the order.
    auto fields = Mdat::protoStrings(pbBytes(2, "outer text") + pbBytes(4, nested), 0);
    EXPECT_EQ(*fields.text(2), "outer text");
    EXPECT_EQ(*fields.text(3), "nested three");
    EXPECT_EQ(fields.order, (std::vector<std::uint64_t>{2, 3}));

    // The top message is depth 0; a message at depth 3 is read for texts,
    // a message inside it is never opened.
    const std::string m4 = pbBytes(55, "deepest text");
    // Counting from the call: field 11 is read at depth 0, 22 at 1, 33 at 2, and 44 and 45 at 3.
    // Opening field 45 would be depth 4, so field 55 stays unseen.
    const std::string m3 = pbBytes(44, "depth three") + pbBytes(45, m4);
    const std::string m2 = pbBytes(33, m3);
    const std::string m1 = pbBytes(22, m2);
    fields = Mdat::protoStrings(pbBytes(11, m1), 0);
    EXPECT_EQ(fields.inOrder(), std::vector<std::string>{"depth three"});
}

TEST(MdatProtoStrings, MalformedMessagesKeepWhatCameBefore) {
    const std::string head = pbBytes(1, "kept text");
    // Each tail breaks off in a different way after one good field. In the varint case 0x10 is the
    // tag of an integer field 2 and 0xFF announces a further byte that never comes.
    const struct {
        const char* name;
        std::string tail;
    } cases[] = {
        {"length past the end", pbVarint((2 << 3) | 2) + pbVarint(100) + "short"},
        {"group wire type", pbVarint((2 << 3) | 3) + pbBytes(3, "never read")},
        {"truncated varint", std::string("\x10\xFF", 2)},
        {"fixed64 running past the end", pbVarint((2 << 3) | 1) + "1234"},
    };
    for (const auto& c : cases) {
        const auto fields = Mdat::protoStrings(head + c.tail, 0);
        EXPECT_EQ(fields.inOrder(), std::vector<std::string>{"kept text"}) << c.name;
    }
    // Fixed-width fields are skipped, not read as texts.
    const auto fields = Mdat::protoStrings(pbVarint((2 << 3) | 1) + "12345678" + pbVarint((3 << 3) | 5) + "1234" +
                                               pbBytes(4, "after fixed"),
                                           0);
    // Had the eight or four digits been taken as texts they would be listed first; had their
    // widths been misjudged, field 4 would be lost.
    EXPECT_EQ(fields.inOrder(), std::vector<std::string>{"after fixed"});
}

TEST(MdatFirmware, FirstDottedQuadrupleOfTheFirstTextThatHasOne) {
    // Three numbers are too few, and of six only the first four are taken. A text without a match
    // is passed over in favour of the next one, and a suffix such as "-rc" is cut off.
    const struct {
        std::string message;
        std::optional<std::string> firmware;
    } cases[] = {
        {pbBytes(1, "v 1.2.3 only"), std::nullopt},
        {pbBytes(1, "a 10.20.30.40 b 5.6.7.8"), "10.20.30.40"},
        {pbBytes(1, "no version") + pbBytes(2, "build 01.00.0200.77-rc"), "01.00.0200.77"},
        {pbBytes(1, "1.2.3.4.5.6"), "1.2.3.4"},
    };
    TempFolder tree;
    for (const auto& c : cases) {
        EXPECT_EQ(readBytes(tree, mp4WithMdat(mdatPayload(c.message))).firmware, c.firmware) << c.message;
    }
}

TEST(MdatVarint, ReadsLongEncodingsAndReportsTruncation) {
    // Twelve continuation bytes and a final one: only the first 64 bits count.
    std::string bytes(12, '\xFF');
    // Each byte carries seven bits, so nine bytes fill 63 and the tenth supplies the last one. The
    // bytes after that add nothing to the value but still belong to the number, hence the index of
    // 13.
    bytes += '\x01';
    std::size_t i = 0;
    EXPECT_EQ(Mdat::varint(bytes, i), UINT64_MAX);
    EXPECT_EQ(i, 13u);

    i = 0;
    // 0xAC gives 0x2C = 44 and 0x02 gives 2 * 128 = 256, together 300.
    EXPECT_EQ(Mdat::varint(std::string("\xAC\x02", 2), i), 300u);
    EXPECT_EQ(i, 2u);

    const std::string truncated("\x80\x80", 2);
    i = 0;
    EXPECT_THROW(Mdat::varint(truncated, i), Mdat::Truncated);
    EXPECT_EQ(i, 2u);  // moved to the end
    EXPECT_THROW(Mdat::varint(truncated, i), Mdat::Truncated);
    EXPECT_EQ(i, 2u);  // at the end: not moved
}
