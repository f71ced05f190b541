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

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-nostdin", "-v", "error"};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult r = ProcessRunner::run(kFFmpeg, all, 60);
    ASSERT_EQ(r.status, 0) << r.stderrText;
}

// The digest of `bytes` fed in blocks of `block` bytes (the open file given
// for the kinds read at offsets).
MediaDigest fedInBlocks(const TempFolder& tree, const std::string& bytes, std::size_t block) {
    const fs::path path = tree.file("fed.bin", bytes);
    MediaPayload media;
    for (std::size_t at = 0; at < bytes.size(); at += block)
        media.update(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(block, bytes.size() - at));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const MediaDigest digest = media.finish(fd);
    if (fd >= 0) ::close(fd);
    return digest;
}

// Flips one byte `from` bytes past the first `marker` in the file, never
// making or unmaking a 0xFF (which would change a JPEG's structure rather
// than its data).
void flipAfter(const fs::path& path, const std::string& marker, std::size_t from) {
    std::string bytes = bytesOf(path);
    const std::size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos) << marker;
    std::size_t k = at + marker.size() + from;
    while (k < bytes.size() && (static_cast<unsigned char>(bytes[k]) >= 0xFE)) ++k;
    ASSERT_LT(k, bytes.size());
    bytes[k] = static_cast<char>(bytes[k] ^ 0x01);
    writeBytes(path, bytes);
}

// Real media, made now, in the forms the cameras' files come in.
struct Made {
    const char* name;
    std::function<void(const std::string&)> make;
    // Where a byte of the media lies: just past this text, this far on.
    std::string mediaMarker;
    std::size_t mediaFrom;
    // Where a byte of the metadata lies (never the media).
    std::string metaMarker;
    std::size_t metaFrom;
};

std::vector<Made> madeMedia() {
    return {
        {"clip.mp4", [](const std::string& p) { makeClip(p, true); }, "mdat", 200, "ftyp", 4},
        {"fast.mp4",
         [](const std::string& p) {
             ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25", "-t", "0.3", "-c:v", "libx264", "-pix_fmt",
                     "yuv420p", "-movflags", "+faststart", "-y", p});
         },
         "mdat", 200, "ftyp", 4},
        {"clip.mov",
         [](const std::string& p) {
             ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25", "-t", "0.3", "-c:v", "mjpeg", "-y", p});
         },
         "mdat", 300, "ftyp", 4},
        {"still.jpg",
         [](const std::string& p) {
             ffmpeg({"-f", "lavfi", "-i", "testsrc=s=96x64", "-frames:v", "1", "-y", p});
         },
         "\xFF\xDA", 40, "JFIF", 2},
        {"still.tif",
         [](const std::string& p) {
             ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1", "-compression_algo", "raw", "-y", p});
         },
         std::string("II*\0", 4), 200, "Lavc", 0},
    };
}

// The tags the stamping steps write (identity, copyright, mission, lens),
// as they write them: XMP in place with exiftool's own rewrite.
const std::vector<std::string> kStamp = {
    "-XMP:SerialNumber=1581F6Q8X24BT00G0123", "-XMP:Make=DJI", "-XMP:Model=Air 3S",
    "-XMP-dc:Rights=© 2026 Pilot", "-XMP-dc:Creator=Pilot", "-XMP-xmpRights:Marked=True",
    "-XMP-dc:Title=Harbour survey", "-XMP-photoshop:Headline=Harbour survey", "-m"};

}  // namespace

TEST(MediaPayload, ExiftoolsRewriteKeepsTheMediaAndOneFlippedMediaByteChangesIt) {
    TempFolder tree;
    for (const Made& m : madeMedia()) {
        SCOPED_TRACE(m.name);
        const fs::path original = tree / m.name;
        m.make(original.string());
        const MediaDigest card = MediaPayload::ofFile(original);
        ASSERT_EQ(card.of, MediaDigest::Of::payload);

        const fs::path stamped = tree / (std::string("stamped-") + m.name);
        fs::copy_file(original, stamped);
        exifWrite(stamped.string(), kStamp);
        ASSERT_NE(bytesOf(stamped), bytesOf(original)) << "exiftool wrote nothing";
        EXPECT_TRUE(MediaPayload::ofFile(stamped).agrees(card));

        const fs::path flipped = tree / (std::string("flipped-") + m.name);
        fs::copy_file(stamped, flipped);
        flipAfter(flipped, m.mediaMarker, m.mediaFrom);
        const MediaDigest broken = MediaPayload::ofFile(flipped);
        EXPECT_FALSE(broken.agrees(card));

        const fs::path meta = tree / (std::string("meta-") + m.name);
        fs::copy_file(original, meta);
        flipAfter(meta, m.metaMarker, m.metaFrom);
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
        ASSERT_TRUE(whole.known());
        for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}, bytes.size()})
            EXPECT_EQ(fedInBlocks(tree, bytes, block), whole) << block;
    }
}

TEST(MediaPayload, StructuresThatDoNotAddUpCannotBeTold) {
    const std::string payload(1000, 'v');
    const std::string ftyp = mp4Box("ftyp", std::string("isom\0\0\0\0isom", 12));
    const std::string good = ftyp + mp4Box("mdat", payload) + mp4Box("moov", std::string(40, 'm'));
    std::string tiff(std::string("II*\0\x08\0\0\0", 8));
    // One directory: one strip (offset 100, 50 bytes), next directory none.
    const auto le16 = [](unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    const auto le32 = [](unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; };
    const auto tiffWith = [&](unsigned stripAt, unsigned stripLength, unsigned next) {
        std::string t = tiff + le16(2) + le16(273) + le16(4) + le32(1) + le32(stripAt) + le16(279) + le16(4) + le32(1) +
                        le32(stripLength) + le32(next);
        t.resize(200, 's');
        return t;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool told;
    };
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04..", 8) + std::string("\xFF\xDA\x00\x03\x01", 5) +
                             "scan" + std::string("\xFF\x00", 2) + "data" + "\xFF\xD9";
    // A RAF: its header places the embedded JPEG and the raw data.
    const auto be32 = [](unsigned v) { return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; };
    const auto rafWith = [&](unsigned rawAt, unsigned rawLength) {
        std::string r = "FUJIFILMCCD-RAW 0201FF383501";
        r.resize(84, '\0');
        r += be32(120) + be32(static_cast<unsigned>(jpeg.size())) + be32(0) + be32(0) + be32(rawAt) + be32(rawLength);
        r.resize(120, '\0');
        r += jpeg;
        r.resize(300, 'r');
        return r;
    };
    const Case cases[] = {
        {"well formed", good, true},
        {"mdat running to the end (size 0)", ftyp + mp4Header(0, "mdat") + payload, true},
        {"64-bit mdat", ftyp + mp4LargeBoxHeader("mdat", 16 + payload.size()) + payload, true},
        {"mdat past the end", ftyp + mp4Header(static_cast<std::uint32_t>(8 + payload.size() + 1), "mdat") + payload, false},
        {"file cut inside a box header", good.substr(0, ftyp.size() + 5), false},
        {"box smaller than its header", ftyp + mp4Header(4, "free") + mp4Box("mdat", payload), false},
        {"64-bit size smaller than its header", ftyp + mp4LargeBoxHeader("mdat", 12) + payload, false},
        {"64-bit size of 2^64-1", ftyp + mp4LargeBoxHeader("mdat", ~std::uint64_t{0}) + payload, false},
        {"no mdat", ftyp + mp4Box("moov", "m"), false},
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
        for (const std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{1 << 16}}) {
            const MediaDigest d = fedInBlocks(tree, c.bytes, block);
            EXPECT_EQ(d.known(), c.told) << c.what << " in blocks of " << block;
            if (!c.told) {
                EXPECT_FALSE(d.agrees(d)) << c.what;
            }
        }
    }
    // The same payload in a 32-bit and in a 64-bit box is the same media.
    EXPECT_EQ(fedInBlocks(tree, cases[0].bytes, 64), fedInBlocks(tree, cases[2].bytes, 64));
    // A TIFF is read at its offsets: without the open file it cannot be told.
    MediaPayload streamed;
    const std::string t = tiffWith(100, 50, 0);
    streamed.update(reinterpret_cast<const unsigned char*>(t.data()), t.size());
    EXPECT_FALSE(streamed.finish().known());
}
