/*
 * Builds a card file, its staged copy and the matching record, damages one or more of them, and
 * asks StampedResume::prove whether the staged file may still be taken as proven. Each row of the
 * table starts from a freshly built place, applies its change and states the expected answer.
 * Where the answer is yes, the returned content is compared with the card and the staged file as
 * they are on disk at that moment.
 */
#include "engine/copy/StampedResume.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy/StampedFile.hpp"
#include "foundation/AlignedBuffer.hpp"
#include "foundation/ContentHash.hpp"
#include "foundation/PackedContentHash.hpp"
#include "metadata/MediaPayload.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// A card file, its copy proven and then stamped (or left as it was), and
// the copy's record of it as the stamping wrote it.
struct StampedResumePlace {
    // Must stay the first member: the paths below are initialised from it, in declaration order.
    TempFolder t;
    fs::path card = t / "card/DCIM";
    fs::path staged = t / "staging/DCIM";
    StampedProof::File kept;

    // The order of steps matters. The card file is copied first, the proven content is taken from
    // the untouched copy, then the stamp is written, and only afterwards are the stamped identity
    // and digests read.
    StampedResumePlace(const std::string& rel, bool stamp) {
        if (stamp) {
            test::taggedJPEG((card / rel).string(), {"-Make=DJI", "-Model=FC3582"});
        } else {
            test::writeFile(card / rel, "1\n00:00:00,000 --> 00:00:00,033\nF/2.8\n");
        }
        // copy_file does not create missing folders, so the parent is made first.
        fs::create_directories((staged / rel).parent_path());
        fs::copy_file(card / rel, staged / rel);
        const std::optional<ContentHash> hash = ContentHash::ofFile(card / rel);
        const MediaDigest media = stamp ? MediaPayload::ofFile(card / rel) : MediaDigest{{}, MediaDigest::Of::whole};
        // Taken before the stamp, because the rewrite replaces the file and with it the identity
        // recorded here.
        kept.proven = ProvenContent::of(*PackedContentHash::of(*hash), *FileIdentity::of(staged / rel), media);
        // exiftool writes the file anew and puts it in the old one's place.
        if (stamp) test::exifWrite((staged / rel).string(), {"-XMP-dc:Rights=\u00a9 2026 pilot-7"});
        // Without a stamp nothing has touched the copy, so this equals the identity in `proven`.
        kept.stamped = *FileIdentity::of(staged / rel);
        if (stamp) kept.rewrite = StampedFile::read(staged / rel);
    }
};

// Flips one byte of a JPEG's picture (its size stays).
void flipPictureByte(const fs::path& file) {
    std::string bytes = test::readFile(file);
    // FF DA is the JPEG start-of-scan marker, after which the compressed picture data follows.
    std::size_t at = bytes.find("\xff\xda");
    ASSERT_NE(at, std::string::npos);
    // Starts halfway between the marker and the end: a marker at 600 in 1000 bytes gives 800. The
    // loop then moves past bytes from F0 up and bytes that follow an FF, so the flip neither
    // creates an FF nor alters a marker or a stuffed byte.
    at += (bytes.size() - at) / 2;
    while (static_cast<unsigned char>(bytes[at]) >= 0xf0 || static_cast<unsigned char>(bytes[at - 1]) == 0xff) ++at;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    test::writeFile(file, bytes);
}

// What a resume takes from the copy's record is checked against the card
// read again and the staged file, never taken on its word: evidence in,
// answer out.
TEST(StampedResume, AStagedFileIsProvenAgainstTheCardReadAgainNotAgainstItsRecord) {
    const std::string still = "100MEDIA/DJI_0001.JPG";
    const std::string subtitles = "100MEDIA/DJI_0001.SRT";
    struct Case {
        const char* name;
        std::string rel;
        bool stamped;
        std::function<void(StampedResumePlace&)> change;
        bool proven;
    };
    // Makes the record agree with the card as it is now, so comparing those two hashes would find
    // nothing wrong and the staged file itself has to give the change away.
    const auto recordNamesTheCard = [](StampedResumePlace& p, const std::string& rel) {
        const std::optional<ContentHash> now = ContentHash::ofFile(p.card / rel);
        ASSERT_TRUE(now);
        p.kept.proven.hash = *PackedContentHash::of(*now);
    };
    const std::vector<Case> cases{
        {"a stamped file as the stamping left it", still, true, [](StampedResumePlace&) {}, true},
        {"a file the stamping left as it was", subtitles, false, [](StampedResumePlace&) {}, true},
        {"the record's MD5 and media digest damaged", still, true,
         [](StampedResumePlace& p) {
             // Still proven, because the content handed back is worked out from the card; the
             // checks after the loop would fail if these damaged values came through.
             p.kept.proven.hash.md5[0] ^= 0xff;
             p.kept.proven.media.sha256[0] ^= 0xff;
         },
         true},
        {"the card file changed since, the record not", still, true,
         [&](StampedResumePlace& p) { flipPictureByte(p.card / still); }, false},
        {"the card file changed, the record naming its digests", still, true,
         [&](StampedResumePlace& p) {
             // The flip has to come first, since the helper hashes the card file as it finds it.
             flipPictureByte(p.card / still);
             recordNamesTheCard(p, still);
         },
         false},
        {"the stamp's own digest of what it left damaged", still, true,
         [](StampedResumePlace& p) {
             // An ASSERT in a lambda leaves just the lambda; the loop goes on to call prove.
             ASSERT_TRUE(p.kept.rewrite && p.kept.rewrite->hash);
             p.kept.rewrite->hash->md5[0] ^= 0xff;
         },
         false},
        {"the stamped file written again since", still, true,
         [&](StampedResumePlace& p) { test::exifWrite((p.staged / still).string(), {"-XMP-dc:Title=again"}); }, false},
        {"the stamped file's picture changed, the record naming its place", still, true,
         [&](StampedResumePlace& p) {
             flipPictureByte(p.staged / still);
             // Read after the flip, so the recorded identity fits the file and the refusal must
             // come from its digests.
             p.kept.stamped = *FileIdentity::of(p.staged / still);
         },
         false},
        {"a file not stamped holding other bytes, the record naming its place", subtitles, false,
         [&](StampedResumePlace& p) {
             // F/9.9 is as long as F/2.8, so the size gives nothing away. Both identities are
             // renewed because an unstamped file has the same one in both places.
             test::writeFile(p.staged / subtitles, "1\n00:00:00,000 --> 00:00:00,033\nF/9.9\n");
             p.kept.stamped = p.kept.proven.staged = *FileIdentity::of(p.staged / subtitles);
         },
         false},
        {"the card file gone", still, true, [&](StampedResumePlace& p) { fs::remove(p.card / still); }, false},
    };
    AlignedBuffer buffer(4 * 1024 * 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for every case, as the changes damage files and record for good.
        StampedResumePlace place(c.rel, c.stamped);
        c.change(place);
        const std::optional<StampedResume::Proven> proven =
            StampedResume::prove(place.card, place.staged, c.rel, place.kept, {}, buffer);
        // Also ends the whole test on a mismatch, so later cases do not run.
        ASSERT_EQ(proven.has_value(), c.proven);
        if (!proven) continue;
        // The content is the card's, as read now.
        const std::optional<ContentHash> card = ContentHash::ofFile(place.card / c.rel);
        ASSERT_TRUE(card);
        EXPECT_EQ(proven->content.hash.text(), *card);
        const std::optional<FileIdentity> now = FileIdentity::of(place.staged / c.rel);
        if (c.stamped) {
            EXPECT_EQ(proven->content.media, MediaPayload::ofFile(place.card / c.rel));
            ASSERT_TRUE(proven->stamped);
            EXPECT_EQ(std::optional<FileIdentity>(proven->stamped->file), now);
            // Safe to dereference: the constructor sets `rewrite` for stamped files, and the cases
            // that get this far leave it in place.
            EXPECT_EQ(proven->stamped->hash, place.kept.rewrite->hash);
            // The content keeps the identity the copy had before the stamp, which differs from
            // that of the file exiftool put in its place.
            EXPECT_NE(std::optional<FileIdentity>(proven->content.staged), now);
        } else {
            EXPECT_EQ(proven->stamped, std::nullopt);
            EXPECT_EQ(std::optional<FileIdentity>(proven->content.staged), now);
        }
    }
}

}  // namespace
}  // namespace ferrow
