/*
 * Checks that a MediaPayload digest follows the footage of a file and ignores its metadata. One
 * group of tests has ffmpeg make real clips and stills, lets exiftool stamp them, and compares
 * digests before and after, then again with single bytes flipped. The others assemble JPEG, TIFF,
 * RAF and MP4 bytes by hand, so that each part can be damaged or moved alone. Bytes reach the
 * digest either through ofFile or through update calls closed by finish, which takes the open file
 * for kinds read at offsets. Where a structure does not add up the digest must be unknown, and an
 * unknown digest agrees with nothing, itself included.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "metadata/MediaPayload.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened comes back as an empty string, not as an error.
std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed by the end of this statement and the
    // file can be read back at once.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Returns void because ASSERT_EQ needs it to. A failed assertion leaves only this helper: the
// calling test carries on with the failure recorded, and the file it expected may be missing.
void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-nostdin", "-v", "error"};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult r = ProcessRunner::run(kFFmpeg, all, 60);
    ASSERT_EQ(r.status, 0) << r.stderrText;
}

// The digest of `bytes` fed in blocks of `block` bytes (the open file given
// for the kinds read at offsets).
MediaDigest fedInBlocks(const TempFolder& tree, const std::string& bytes, std::size_t block) {
    // The same bytes go to disk and through update, since finish may have to read parts again at
    // their offsets.
    const fs::path path = tree.file("fed.bin", bytes);
    // `block` must not be 0 when there are bytes, or the loop would never advance. The last block
    // is cut to what is left: 10 bytes in blocks of 7 are fed as 7 and 3. Empty input makes no
    // update call at all.
    MediaPayload media;
    for (std::size_t at = 0; at < bytes.size(); at += block)
        media.update(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(block, bytes.size() - at));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const MediaDigest digest = media.finish(fd);
    // Closed only after finish, which reads through the descriptor. A failed open leaves -1, which
    // is passed on but not closed.
    if (fd >= 0) ::close(fd);
    return digest;
}

// Flips one byte `from` bytes past the first `marker` in the file, never
// making or unmaking a 0xFF (which would change a JPEG's structure rather
// than its data).
void flipAfter(const fs::path& path, const std::string& marker, std::size_t from) {
    std::string bytes = bytesOf(path);
    // The first occurrence counts, so the marker has to be one that does not turn up earlier in
    // the file by chance.
    const std::size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos) << marker;
    std::size_t k = at + marker.size() + from;
    while (k < bytes.size() && (static_cast<unsigned char>(bytes[k]) >= 0xFE)) ++k;
    ASSERT_LT(k, bytes.size());
    // Flipping the lowest bit turns 0xFE into 0xFF and back, which is why the loop above passes
    // over both values. The assertion before this keeps the index inside the file.
    bytes[k] = static_cast<char>(bytes[k] ^ 0x01);
    writeBytes(path, bytes);
}

// Real media, made now, in the forms the cameras' files come in.
struct Made {
    const char* name;
    std::function<void(const std::string&)> make;
    // Where a byte of the media lies: just past this text, this far on.
    std::string mediaMarker;
    // Far enough to get past what stands between the marker and the data, such as the scan header
    // that follows a JPEG's 0xFF 0xDA.
    std::size_t mediaFrom;
};

// Nothing is made here: each entry holds a function that writes its file when a test calls it with
// a path. The set covers MP4 and MOV containers, a JPEG and a TIFF.
std::vector<Made> madeMedia() {
    return {
        {"clip.mp4", [](const std::string& p) { makeClip(p, true); }, "mdat", 200},
        {"fast.mp4",
         [](const std::string& p) {
             // "+faststart" puts the moov box ahead of mdat, so metadata that grows inside moov
             // pushes the media data along and the chunk offsets have to be rewritten.
             ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25", "-t", "0.3", "-c:v", "libx264", "-pix_fmt",
                     "yuv420p", "-movflags", "+faststart", "-y", p});
         },
         "mdat", 200},
        {"clip.mov",
         [](const std::string& p) {
             ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25", "-t", "0.3", "-c:v", "mjpeg", "-y", p});
         },
         "mdat", 300},
        {"still.jpg",
         [](const std::string& p) {
             ffmpeg({"-f", "lavfi", "-i", "testsrc=s=96x64", "-frames:v", "1", "-y", p});
         },
         "\xFF\xDA", 40},
        {"still.tif",
         [](const std::string& p) {
             // Stored without compression, so the byte flipped later is plain image data.
             ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1", "-compression_algo", "raw", "-y", p});
         },
         std::string("II*\0", 4), 200},
    };
}

// The tags the stamping steps write (identity, copyright, mission, lens),
// as they write them: XMP in place with exiftool's own rewrite.
const std::vector<std::string> kStamp = {
    "-XMP:SerialNumber=1581F6Q8X24BT00G0123", "-XMP:Make=DJI", "-XMP:Model=Air 3S",
    "-XMP-dc:Rights=© 2026 Pilot", "-XMP-dc:Creator=Pilot", "-XMP-xmpRights:Marked=True",
    "-XMP-dc:Title=Harbour survey", "-XMP-photoshop:Headline=Harbour survey", "-m"};
// And as the copyright step writes them: into every group the file has
// (EXIF's description, artist and copyright tags, IPTC, XMP).
const std::vector<std::string> kStampEverywhere = {"-MWG:Copyright=© 2026 Pilot", "-MWG:Creator=Pilot",
                                                   "-MWG:Description=Bay survey", "-m"};

}  // namespace

TEST(MediaPayload, ExiftoolsRewriteKeepsTheMediaAndOneFlippedMediaByteChangesIt) {
    TempFolder tree;
    for (const Made& m : madeMedia()) {
        SCOPED_TRACE(m.name);
        const fs::path original = tree / m.name;
        m.make(original.string());
        // The digest taken before any stamping; every later copy is compared with this one.
        const MediaDigest card = MediaPayload::ofFile(original);
        ASSERT_EQ(card.of, MediaDigest::Of::invariant);

        const fs::path stamped = tree / (std::string("stamped-") + m.name);
        fs::copy_file(original, stamped);
        exifWrite(stamped.string(), kStamp);
        // Without this check a stamp that silently did nothing would make the next expectation
        // pass for the wrong reason.
        ASSERT_NE(bytesOf(stamped), bytesOf(original)) << "exiftool wrote nothing";
        EXPECT_TRUE(MediaPayload::ofFile(stamped).agrees(card));
        const fs::path everywhere = tree / (std::string("everywhere-") + m.name);
        // Copied from the stamped file, not from the original, so the second write goes on top of
        // the first and both must leave the digest alone.
        fs::copy_file(stamped, everywhere);
        exifWrite(everywhere.string(), kStampEverywhere);
        EXPECT_TRUE(MediaPayload::ofFile(everywhere).agrees(card));

        const fs::path flipped = tree / (std::string("flipped-") + m.name);
        // The flip is made in the stamped copy too: damage has to show even when the metadata has
        // been rewritten as well.
        fs::copy_file(stamped, flipped);
        flipAfter(flipped, m.mediaMarker, m.mediaFrom);
        const MediaDigest broken = MediaPayload::ofFile(flipped);
        EXPECT_FALSE(broken.agrees(card));

        // A byte of what the stamp wrote (its XMP) is no footage.
        const fs::path meta = tree / (std::string("meta-") + m.name);
        fs::copy_file(stamped, meta);
        // Lands two bytes past the end of the title text, in the XMP around it.
        flipAfter(meta, "Harbour survey", 2);
        EXPECT_TRUE(MediaPayload::ofFile(meta).agrees(card)) << "a metadata byte counted as media";
    }
}

TEST(MediaPayload, TheDigestDoesNotDependOnHowTheBytesAreCut) {
    TempFolder tree;
    for (const Made& m : madeMedia()) {
        SCOPED_TRACE(m.name);
        const fs::path path = tree / m.name;
        m.make(path.string());
        const std::string bytes = bytesOf(path);
        const MediaDigest whole = MediaPayload::ofFile(path);
        // Asserted first so that the comparisons below are between digests that really describe
        // the media, not between two unknown ones.
        ASSERT_TRUE(whole.known());
        // Blocks of 1, 3 and 7 bytes cut through headers, lengths and markers at shifting places,
        // and the last size feeds the file in one piece. The reference comes from ofFile, so both
        // ways in are held to the same result.
        for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}, bytes.size()})
            EXPECT_EQ(fedInBlocks(tree, bytes, block), whole) << block;
    }
}

TEST(MediaPayload, StructuresThatDoNotAddUpCannotBeTold) {
    const std::string payload(1000, 'v');
    const std::string ftyp = mp4Box("ftyp", std::string("isom\0\0\0\0isom", 12));
    // The moov box follows mdat here, so the structure has to be checked beyond the media data.
    const std::string good = ftyp + mp4Box("mdat", payload) + mp4Box("moov", mp4Box("mvhd", std::string(40, 'm')));
    // Little-endian header whose first directory starts at offset 8, directly behind it.
    std::string tiff(std::string("II*\0\x08\0\0\0", 8));
    // One directory: one strip (offset 100, 50 bytes), next directory none.
    const auto le16 = [](unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    // Braces build the string from the listed characters, so zero bytes are kept; a C string would
    // end at the first one.
    const auto le32 = [](unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; };
    const auto tiffWith = [&](unsigned stripAt, unsigned stripLength, unsigned next) {
        // Two entries: tag 273 (strip offsets) and tag 279 (strip byte counts), each a single
        // 32-bit value. With the link to the next directory the structure ends at byte 38.
        std::string t = tiff + le16(2) + le16(273) + le16(4) + le32(1) + le32(stripAt) + le16(279) + le16(4) + le32(1) +
                        le32(stripLength) + le32(next);
        // The padding fixes the file at 200 bytes. A strip of 50 at 100 ends at 150 and fits; the
        // same strip at 180 would end at 230.
        t.resize(200, 's');
        return t;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool told;
    };
    // The smallest shape with the parts that matter: a start marker, one APP0 segment, a scan
    // header, scan data with a stuffed 0xFF 0x00 and the end marker, 25 bytes in all. The literals
    // are split so that letters such as the "da" of "data" are not read into a hex escape.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04..", 8) + std::string("\xFF\xDA\x00\x03\x01", 5) +
                             "scan" + std::string("\xFF\x00", 2) + "data" + "\xFF\xD9";
    // A RAF: its header places the embedded JPEG and the raw data.
    const auto be32 = [](unsigned v) { return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; };
    const auto rafWith = [&](unsigned rawAt, unsigned rawLength) {
        std::string r = "FUJIFILMCCD-RAW 0201FF383501";
        r.resize(84, '\0');
        // These six numbers start at byte 84: position and length of the JPEG, two zeros, then
        // position and length of the raw data.
        r += be32(120) + be32(static_cast<unsigned>(jpeg.size())) + be32(0) + be32(0) + be32(rawAt) + be32(rawLength);
        r.resize(120, '\0');
        r += jpeg;
        // The file is 300 bytes long, so raw data of 100 bytes at 200 ends exactly at its end and
        // 101 bytes run one past it.
        r.resize(300, 'r');
        return r;
    };
    // The order matters, as cases[2] is used again after the loop. Most failing cases miss by
    // little: an mdat box one byte longer than the file, five bytes of an eight-byte header, a
    // 64-bit size of 12 under a sixteen-byte header. The size of 2^64-1 tests the addition: from
    // position 20 the end would wrap round to 19. The stco box claims nine offsets but has room
    // for one. A TIFF directory that links to itself is still told, so the walk has to notice that
    // it has been there.
    const Case cases[] = {
        {"well formed", good, true},
        {"mdat running to the end (size 0)", ftyp + mp4Header(0, "mdat") + payload, true},
        {"64-bit mdat", ftyp + mp4LargeBoxHeader("mdat", 16 + payload.size()) + payload, true},
        {"mdat past the end", ftyp + mp4Header(static_cast<std::uint32_t>(8 + payload.size() + 1), "mdat") + payload, false},
        {"file cut inside a box header", good.substr(0, ftyp.size() + 5), false},
        {"box smaller than its header", ftyp + mp4Header(4, "free") + mp4Box("mdat", payload), false},
        {"64-bit size smaller than its header", ftyp + mp4LargeBoxHeader("mdat", 12) + payload, false},
        {"64-bit size of 2^64-1", ftyp + mp4LargeBoxHeader("mdat", ~std::uint64_t{0}) + payload, false},
        {"no mdat", ftyp + mp4Box("moov", mp4Box("mvhd", "m")), false},
        {"a container whose boxes do not add up", ftyp + mp4Box("moov", std::string(40, 'm')) + mp4Box("mdat", payload),
         false},
        {"chunk offsets whose count runs past the box",
         ftyp + mp4Box("moov", mp4Box("stco", std::string("\0\0\0\0\0\0\0\x09\0\0\0\x10", 12))) +
             mp4Box("mdat", payload),
         false},
        {"garbage after the last box", good + std::string("\0\0\0\0\x01\x02\x03\x04", 8), false},
        {"JPEG well formed", jpeg, true},
        {"JPEG without its EOI", jpeg.substr(0, jpeg.size() - 2), false},
        {"JPEG segment length 1", std::string("\xFF\xD8\xFF\xE0\x00\x01", 6) + jpeg.substr(8), false},
        {"JPEG EOI before any scan", std::string("\xFF\xD8\xFF\xD9"), false},
        {"TIFF well formed", tiffWith(100, 50, 0), true},
        {"TIFF strip past the end", tiffWith(180, 50, 0), false},
        {"TIFF directory linking to itself", tiffWith(100, 50, 8), true},
        {"TIFF directory past the end", tiff.substr(0, 4) + le32(4000) + std::string(100, 'x'), false},
        {"RAF well formed", rafWith(200, 100), true},
        {"RAF raw data past the end", rafWith(200, 101), false},
        {"RAF whose JPEG has no EOI", rafWith(200, 100).replace(120 + jpeg.size() - 2, 2, "xx"), false},
        {"empty", "", false},
        {"some other kind of file", std::string(300, 'x'), false},
    };
    TempFolder tree;
    for (const Case& c : cases) {
        // Single bytes and fives split the headers, while 65536 is more than any of these inputs
        // and delivers it whole.
        for (const std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{1 << 16}}) {
            const MediaDigest d = fedInBlocks(tree, c.bytes, block);
            EXPECT_EQ(d.known(), c.told) << c.what << " in blocks of " << block;
            if (!c.told) {
                // Two files that cannot be told must not pass for equal, so even comparing a
                // digest with itself gives false.
                EXPECT_FALSE(d.agrees(d)) << c.what;
            }
        }
    }
    // The same payload in a 32-bit and in a 64-bit box is the same media.
    EXPECT_EQ(fedInBlocks(tree, ftyp + mp4Box("mdat", payload), 64), fedInBlocks(tree, cases[2].bytes, 64));
    // A TIFF is read at its offsets: without the open file it cannot be told.
    MediaPayload streamed;
    const std::string t = tiffWith(100, 50, 0);
    // All the bytes are supplied, and still the strips cannot be placed without a file to read
    // them from.
    streamed.update(reinterpret_cast<const unsigned char*>(t.data()), t.size());
    EXPECT_FALSE(streamed.finish().known());
}

namespace {

std::string bigEnd32(std::uint32_t v) {
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

std::string jpegSegment(unsigned char code, const std::string& body) {
    // The length field counts its own two bytes but not the marker: the 21-byte Exif body below is
    // written with a length of 23.
    const std::size_t length = body.size() + 2;
    return std::string{'\xFF', static_cast<char>(code), char(length >> 8), char(length & 0xFF)} + body;
}

// A JPEG laid out as cameras write one, its parts by name: each may be
// replaced by a case.
struct JpegParts {
    std::string app1 = jpegSegment(0xE1, std::string("Exif\0\0II*\0camera tags", 21));
    std::string com;
    // Table number 0 followed by its 64 values, all 16.
    std::string dqt = jpegSegment(0xDB, std::string(1, '\0') + std::string(64, '\x10'));
    // Baseline frame header: 8-bit samples, 16 by 16 pixels, one component.
    std::string sof = jpegSegment(0xC0, std::string("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9));
    // Table number 0, one code for each of the sixteen code lengths, then the sixteen symbols that
    // go with them.
    std::string dht = jpegSegment(0xC4, std::string(1, '\0') + std::string(16, '\x01') + "abcdefghijklmnop");
    // A marker may be preceded by extra 0xFF bytes, which carry nothing.
    std::string fill;  // before the scan's header
    std::string sos = jpegSegment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
    // Holds both things a scan may contain without ending: a stuffed 0xFF 0x00 and the restart
    // marker 0xFF 0xD0.
    std::string scan = std::string("scan\xFF\x00" "data\xFF\xD0" "more", 16);
    // Follows the end marker, as a second image or other appended data would.
    std::string trailer;

    std::string bytes() const {
        return std::string("\xFF\xD8", 2) + app1 + com + dqt + sof + dht + fill + sos + scan + "\xFF\xD9" + trailer;
    }
};

// Works on its own copy, so the caller's string stays as the unflipped side of the comparison.
// `at` has to lie inside the string.
std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// An MP4 of one track: its sample tables, its metadata (udta) and where
// the media data lies, each replaceable by a case. The chunk offsets are
// made to point at the media data wherever the boxes before it put it.
struct Mp4Parts {
    // The common sample size is 0, which means that sizes are listed one by one: two samples of
    // 400 and 600 bytes, the two halves of `payload`.
    std::string stsz = mp4Box("stsz", std::string(4, '\0') + bigEnd32(0) + bigEnd32(2) + bigEnd32(400) + bigEnd32(600));
    // One run: two samples, each lasting 512 units.
    std::string stts = mp4Box("stts", std::string(4, '\0') + bigEnd32(1) + bigEnd32(2) + bigEnd32(512));
    std::string udta = mp4Box("udta", mp4Box("\xA9too", "Lavf60"));
    std::string moovExtra;  // more boxes of moov, after udta
    std::string beforeMdat;  // top-level boxes between moov and mdat
    bool co64 = false;
    // Any value but 0 makes the offsets disagree with where the media data really lies.
    std::int64_t offsetSkew = 0;  // added to the true chunk offsets
    std::string payload = std::string(400, 'a') + std::string(600, 'b');

    std::string chunkOffsets(std::uint64_t mdatPayload) const {
        // Each chunk holds one sample, so the second starts 400 bytes after the first. A negative
        // skew works because the unsigned sum wraps: 1000 with a skew of -12 gives 988.
        const std::uint64_t first = mdatPayload + offsetSkew, second = first + 400;
        if (co64)
            return mp4Box("co64", std::string(4, '\0') + bigEnd32(2) + bigEnd32(static_cast<std::uint32_t>(first >> 32)) +
                                      bigEnd32(static_cast<std::uint32_t>(first)) +
                                      bigEnd32(static_cast<std::uint32_t>(second >> 32)) +
                                      bigEnd32(static_cast<std::uint32_t>(second)));
        return mp4Box("stco", std::string(4, '\0') + bigEnd32(2) + bigEnd32(static_cast<std::uint32_t>(first)) +
                                  bigEnd32(static_cast<std::uint32_t>(second)));
    }
    std::string moov(std::uint64_t mdatPayload) const {
        // The stsc entry puts one sample into every chunk, which is what chunkOffsets counts on.
        const std::string stbl = mp4Box("stbl", mp4Box("stsd", std::string(16, 's')) + stts +
                                                    mp4Box("stsc", std::string(4, '\0') + bigEnd32(1) + bigEnd32(1) + bigEnd32(1) + bigEnd32(1)) +
                                                    stsz + chunkOffsets(mdatPayload));
        const std::string trak = mp4Box(
            "trak", mp4Box("tkhd", std::string(84, 't')) +
                        mp4Box("mdia", mp4Box("mdhd", std::string(24, 'h')) + mp4Box("hdlr", std::string(25, 'v')) +
                                           mp4Box("minf", mp4Box("vmhd", std::string(12, 'v')) + stbl)));
        return mp4Box("moov", mp4Box("mvhd", std::string(100, 'm')) + trak + udta + moovExtra);
    }
    // moov contains the offset of data that comes after moov, so its size has to be known before
    // its content. A first layout with offset 0 gives the size, and the second carries the real
    // position; the 8 added is the mdat header.
    std::string bytes() const {
        const std::string ftyp = mp4Box("ftyp", std::string("isom\0\0\2\0isomavc1", 16));
        // The offsets' width does not depend on their values: laid out once
        // to find where the media data starts.
        const std::uint64_t at = ftyp.size() + moov(0).size() + beforeMdat.size() + 8;
        return ftyp + moov(at) + beforeMdat + mp4Box("mdat", payload);
    }
};

std::string littleEnd16(std::uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string littleEnd32(std::uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// A little-endian TIFF of one strip: what the stamp writes into (Artist,
// XMP) and what it does not (the image's tags and data).
struct TiffParts {
    // The length of 6 takes in the terminating NUL, which TIFF counts as part of a text value.
    std::string artist = std::string("pilot", 6);
    std::string xmp = "<x:xmpmeta/>";
    std::uint32_t width = 4, bits = 8;
    // Eight bytes, matching 4 by 2 pixels of 8 bits and the byte count written under tag 279.
    std::string strip = "stripdat";

    std::string bytes() const {
        struct Entry {
            std::uint32_t tag, type, count;
            std::string value;  // as many bytes as the count says
        };
        // Entries stand in ascending tag order, as TIFF requires. Tag 273, the strip's position,
        // is left empty because it depends on the size of the values that follow the directory.
        std::vector<Entry> entries = {
            {256, 3, 1, littleEnd16(width)},  {257, 3, 1, littleEnd16(2)},  {258, 3, 1, littleEnd16(bits)}, {259, 3, 1, littleEnd16(1)},
            {262, 3, 1, littleEnd16(1)},      {273, 4, 1, ""},       {278, 3, 1, littleEnd16(2)},    {279, 4, 1, littleEnd32(8)},
            {315, 2, static_cast<std::uint32_t>(artist.size()), artist},
            {700, 1, static_cast<std::uint32_t>(xmp.size()), xmp},
        };
        // Values too long for their entry start behind the header, the entry count, ten entries of
        // 12 bytes and the link to the next directory: 8 + 2 + 120 + 4 = 134.
        const std::uint32_t values = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
        // The strip follows those values. With the defaults they take 6 bytes (artist) and 12
        // (XMP), which puts it at 152; the 37-byte XMP of the test below moves it to 177.
        std::uint32_t stripAt = values;
        for (const Entry& e : entries)
            if (e.value.size() > 4) stripAt += static_cast<std::uint32_t>(e.value.size());
        std::string ifd = littleEnd16(static_cast<std::uint32_t>(entries.size())), area;
        for (Entry& e : entries) {
            // Filled in before the entry is written out. At four bytes it fits into the entry and
            // so does not shift anything already counted.
            if (e.tag == 273) e.value = littleEnd32(stripAt);
            ifd += littleEnd16(e.tag) + littleEnd16(e.type) + littleEnd32(e.count);
            // A value of up to four bytes is stored in the entry itself, on the left and padded
            // with zeros; a longer one goes to the area and the entry holds its position.
            if (e.value.size() > 4) {
                ifd += littleEnd32(values + static_cast<std::uint32_t>(area.size()));
                area += e.value;
            } else {
                ifd += e.value + std::string(4 - e.value.size(), '\0');
            }
        }
        // The zero after the directory says that no other one follows. The order here has to match
        // the sums above, or the offsets would point elsewhere.
        return std::string("II*\0\x08\0\0\0", 8) + ifd + littleEnd32(0) + area + strip;
    }
};

// The sixteen bytes with which a uuid box names its type. The cases below expect a box with this
// value to be ignored and one with other bytes to count as footage.
const std::string kXmpUuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);

}  // namespace

// All that a rewrite of the metadata does not mean to change is the
// footage: a JPEG's tables, frame and scan headers, its scans and trailer,
// but not its APPn and COM segments; a TIFF's image tags and data, but not
// the tags the stamp writes, nor where the data lies; an MP4's boxes,
// sample tables included, but not its metadata boxes, with chunk offsets
// taken from where the media data starts.
TEST(MediaPayload, AllButTheMetadataIsTheFootage) {
    struct Case {
        const char* what;
        std::string card;
        std::string stamped;
        bool same;
    };
    const JpegParts jpeg;
    const std::string j = jpeg.bytes();
    // Starts from a fresh copy of the default parts each time, so one case cannot leak into the
    // next; the MP4 and TIFF versions below do the same.
    const auto jpegWith = [&jpeg](const std::function<void(JpegParts&)>& change) {
        JpegParts parts = jpeg;
        change(parts);
        return parts.bytes();
    };
    // Finds a part by its content and counts from its first byte. For a whole segment that
    // includes the four bytes of marker and length, so 6 in the frame header is the low byte of
    // the height, turning 16 into 17.
    const auto at = [&j](const std::string& part, std::size_t from) { return j.find(part) + from; };
    const Mp4Parts mp4;
    const std::string m = mp4.bytes();
    const auto mp4With = [&mp4](const std::function<void(Mp4Parts&)>& change) {
        Mp4Parts parts = mp4;
        change(parts);
        return parts.bytes();
    };
    const TiffParts tiff;
    const std::string t = tiff.bytes();
    const auto tiffWith = [&tiff](const std::function<void(TiffParts&)>& change) {
        TiffParts parts = tiff;
        change(parts);
        return parts.bytes();
    };
    const std::string xmp = mp4Box("uuid", kXmpUuid + "<x:xmpmeta>Harbour survey</x:xmpmeta>");
    // `same` tells whether the two digests must agree. Byte positions in the MP4 are counted from
    // the box type: in stsz, 4 skips the type, 12 the fields before the list, and 3 reaches the
    // low byte of the first size, so 400 becomes 401. In stts the same count ends on the number of
    // samples, and 2 becomes 3. Cases about trailers and foreign uuid boxes change both sides,
    // since the default file has neither.
    const Case cases[] = {
        {"JPEG: an APP1 byte changed", j, flipped(j, at("camera tags", 3)), true},
        {"JPEG: APP1 grown (XMP added)", j,
         jpegWith([](JpegParts& p) {
             p.app1 += jpegSegment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>");
         }),
         true},
        {"JPEG: APP1 dropped", j, jpegWith([](JpegParts& p) { p.app1.clear(); }), true},
        {"JPEG: a comment added", j, jpegWith([](JpegParts& p) { p.com = jpegSegment(0xFE, "stamped"); }), true},
        {"JPEG: fill bytes before a marker", j, jpegWith([](JpegParts& p) { p.fill = "\xFF\xFF"; }), true},
        {"JPEG: a quantisation table byte (DQT)", j, flipped(j, at(jpeg.dqt, 10)), false},
        {"JPEG: a Huffman table byte (DHT)", j, flipped(j, at(jpeg.dht, 30)), false},
        {"JPEG: the frame header (SOF)", j, flipped(j, at(jpeg.sof, 6)), false},
        {"JPEG: the scan header (SOS)", j, flipped(j, at(jpeg.sos, 6)), false},
        {"JPEG: a scan byte", j, flipped(j, at("scan", 1)), false},
        {"JPEG: a restart marker", j, flipped(j, at("data\xFF\xD0", 5)), false},
        {"JPEG: a trailer byte", jpegWith([](JpegParts& p) { p.trailer = "second image"; }),
         jpegWith([](JpegParts& p) { p.trailer = "second imagf"; }), false},
        {"JPEG: a DQT dropped", j, jpegWith([](JpegParts& p) { p.dqt.clear(); }), false},

        {"TIFF: the creator changed", t, tiffWith([](TiffParts& p) { p.artist = std::string("Pilot", 6); }), true},
        {"TIFF: XMP grown, the image data moved with it", t,
         tiffWith([](TiffParts& p) { p.xmp = "<x:xmpmeta>Harbour survey</x:xmpmeta>"; }), true},
        {"TIFF: the image width", t, tiffWith([](TiffParts& p) { p.width = 5; }), false},
        {"TIFF: the bits per sample", t, tiffWith([](TiffParts& p) { p.bits = 16; }), false},
        {"TIFF: an image data byte", t, tiffWith([](TiffParts& p) { p.strip = "stripdau"; }), false},

        {"MP4: a udta byte changed", m, flipped(m, m.find("Lavf") + 2), true},
        {"MP4: udta grown, the media data moved, the chunk offsets shifted with it", m,
         mp4With([](Mp4Parts& p) { p.udta = mp4Box("udta", mp4Box("\xA9too", "Lavf60") + mp4Box("XMP_", "<x/>")); }),
         true},
        {"MP4: metadata (meta) added to moov, offsets shifted", m,
         mp4With([](Mp4Parts& p) { p.moovExtra = mp4Box("meta", std::string(4, '\0') + mp4Box("ilst", "tags")); }),
         true},
        {"MP4: XMP uuid and free space before the media data, offsets shifted", m,
         mp4With([&xmp](Mp4Parts& p) { p.beforeMdat = xmp + mp4Box("free", std::string(64, '\0')); }), true},
        {"MP4: the chunk offsets rewritten 64 bits wide", m, mp4With([](Mp4Parts& p) { p.co64 = true; }), true},
        {"MP4: a sample-size byte (stsz)", m, flipped(m, m.find("stsz") + 4 + 12 + 3), false},
        {"MP4: a sample-time byte (stts)", m, flipped(m, m.find("stts") + 4 + 8 + 3), false},
        {"MP4: a chunk offset (stco) moved by one", m, mp4With([](Mp4Parts& p) { p.offsetSkew = 1; }), false},
        {"MP4: the media data moved, the chunk offsets left where they were", m,
         mp4With([](Mp4Parts& p) {
             // The added box is 8 bytes of header and 4 of content, so the media data moves by 12
             // while the skew keeps the offsets at their old values. Taken from the start of the
             // media data they are now wrong, and that must show.
             p.udta = mp4Box("udta", mp4Box("\xA9too", "Lavf60") + mp4Box("XMP_", "<x/>"));
             p.offsetSkew = -8 - 4;  // the growth, undone
         }),
         false},
        {"MP4: a track header byte (tkhd)", m, flipped(m, m.find("tkhd") + 10), false},
        {"MP4: a media data byte", m, flipped(m, m.find("mdat") + 500), false},
        {"MP4: another uuid box", mp4With([](Mp4Parts& p) { p.beforeMdat = mp4Box("uuid", std::string(16, 'u') + "x"); }),
         mp4With([](Mp4Parts& p) { p.beforeMdat = mp4Box("uuid", std::string(16, 'u') + "y"); }), false},
    };
    TempFolder tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.card, c.stamped) << "the case changes nothing";
        // Blocks of seven bytes make sure the parts are recognised even when their headers arrive
        // in pieces.
        const MediaDigest card = fedInBlocks(tree, c.card, 7);
        const MediaDigest stamped = fedInBlocks(tree, c.stamped, 7);
        // Both must be known before they are compared. An unknown digest agrees with nothing, so
        // the cases that expect a difference would otherwise pass on files that could not be told
        // at all.
        ASSERT_TRUE(card.known());
        ASSERT_TRUE(stamped.known());
        EXPECT_EQ(stamped.agrees(card), c.same);
    }
}
