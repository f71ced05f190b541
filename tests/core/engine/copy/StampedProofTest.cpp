/*
 * Writes records with StampedProof::write into a temporary staging folder and reads them back with
 * StampedProof::read, comparing what comes out with the maps that went in. Those maps are keyed by
 * path relative to the DCIM folder. Files are put on disk before the write, since identities and
 * hashes are taken from them. A record is refused when its text has been altered, when the reader
 * asks with another fingerprint string, or when two names would share a key.
 */
#include "engine/copy/StampedProof.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/ContentHash.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::readFile;
using test::writeFile;

// Fills the whole digest with one byte value, so digests of different fills compare unequal and no
// media file has to be parsed.
MediaDigest invariantOf(std::uint8_t fill) {
    MediaDigest media{{}, MediaDigest::Of::invariant};
    media.sha256.fill(fill);
    return media;
}

// The record of a stamped copy reads back as it was written, the stamp's
// own digests with it; a record of another form (an older run's, whose
// footage digest covered the media data alone) reads as none, so that the
// copy is proven anew rather than taken as proven.
TEST(StampedProof, ARecordReadsBackOnlyInTheFormItIsWrittenIn) {
    TempFolder t;
    const fs::path staging = t.folder("staging");
    const fs::path clip = t.file("staging/DCIM/100MEDIA/CLIP.MP4", "stamped clip");
    const fs::path subtitles = t.file("staging/DCIM/100MEDIA/CLIP.SRT", "subtitles");
    // Both steps are dereferenced unchecked, so the file must already exist and be readable.
    const auto hashOf = [](const fs::path& p) { return *PackedContentHash::of(*ContentHash::ofFile(p)); };
    // The clip's entry deliberately carries the hash of the subtitles and an invented identity.
    // What is read back can then match only if it came from the record, and the SHA-256 of the
    // clip's own bytes appears in the stamp alone, which the last case below relies on when it
    // searches for that text.
    std::map<std::string, ProvenContent> proven{
        {"100MEDIA/CLIP.MP4", ProvenContent{hashOf(subtitles), FileIdentity{1, 2, 3, 4, 5}, invariantOf(7)}},
        {"100MEDIA/CLIP.SRT", ProvenContent::of(hashOf(subtitles), *FileIdentity::of(subtitles),
                                                MediaDigest{{}, MediaDigest::Of::whole})},
    };
    const StampedFile stamp{*FileIdentity::of(clip), hashOf(clip), invariantOf(7)};
    ASSERT_TRUE(StampedProof::write(staging, staging / "DCIM", "DCIM", "fp", proven, {{"100MEDIA/CLIP.MP4", stamp}}));

    const auto read = StampedProof::read(staging, "DCIM", "fp");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ(read->at("100MEDIA/CLIP.MP4").proven, proven.at("100MEDIA/CLIP.MP4"));
    EXPECT_EQ(read->at("100MEDIA/CLIP.MP4").stamped, stamp.file);
    EXPECT_EQ(read->at("100MEDIA/CLIP.MP4").rewrite, std::optional<StampedFile>(stamp));
    EXPECT_EQ(read->at("100MEDIA/CLIP.SRT").rewrite, std::nullopt) << "no stamp rewrote it";
    // The record on disk is intact here; asking with a fingerprint other than the one it was
    // written with is enough to get none.
    EXPECT_FALSE(StampedProof::read(staging, "DCIM", "another card"));

    // Kept as the starting text for every case, so that one case's damage does not carry over into
    // the next.
    const std::string written = readFile(staging / StampedProof::fileName("DCIM"));
    struct Case {
        const char* what;
        std::string from, to;
    };
    for (const Case& c : {
             // The comma and space go with the key, so what remains is still well formed and is
             // refused for the missing version, not for broken syntax.
             Case{"no version (an older run's)", "\"version\": 2, ", ""},
             Case{"another version", "\"version\": 2", "\"version\": 1"},
             Case{"the media data alone as footage", "\"invariant-2\"", "\"payload\""},
             Case{"a stamp's MD5 without its SHA-256", ", \"sha256\": \"" + stamp.hash->sha256Text() + "\"", ""},
         }) {
        SCOPED_TRACE(c.what);
        std::string text = written;
        const std::size_t at = text.find(c.from);
        // Stops the test if the record's spacing or wording has changed and the case no longer
        // matches; replacing at npos would throw.
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, c.from.size(), c.to);
        writeFile(staging / StampedProof::fileName("DCIM"), text);
        EXPECT_FALSE(StampedProof::read(staging, "DCIM", "fp")) << text;
    }
}

// The record of a card of many files, written as it is made, reads back
// whole: every file, in pieces far larger than one entry.
TEST(StampedProof, ARecordOfManyFilesReadsBackWhole) {
    TempFolder t;
    const fs::path staging = t.folder("staging");
    std::map<std::string, ProvenContent> proven;
    std::map<std::string, StampedFile> rewritten;
    // Gives names DJI_10000 to DJI_10599, with every fourth one a JPG, starting at the first.
    for (int i = 0; i < 600; ++i) {
        const std::string rel = "100MEDIA/DJI_" + std::to_string(10000 + i) + (i % 4 ? ".MP4" : ".JPG");
        const fs::path staged = t.file("staging/DCIM/" + rel, "clip " + std::to_string(i));
        const PackedContentHash hash = *PackedContentHash::of(*ContentHash::ofFile(staged));
        // The index in the identity tells entries apart even where the fill wraps: 256 becomes 0,
        // the same fill as file 0.
        proven.emplace(rel, ProvenContent{hash, FileIdentity{1, static_cast<std::uint64_t>(i), 3, 4, 5},
                                          invariantOf(static_cast<std::uint8_t>(i))});
        // Files 0, 3, 6 and so on to 597 get a stamp, 200 of the 600, so entries with and without
        // a rewrite alternate through the record.
        if (i % 3 == 0) rewritten.emplace(rel, StampedFile{*FileIdentity::of(staged), hash, invariantOf(9)});
    }
    ASSERT_TRUE(StampedProof::write(staging, staging / "DCIM", "DCIM", "fp", proven, rewritten));
    // Guards the test's own premise: above 196608 bytes, about 328 for each of the 600 entries,
    // the record cannot fit in a few small pieces.
    ASSERT_GT(fs::file_size(staging / StampedProof::fileName("DCIM")), 3u * 64 * 1024);
    const auto read = StampedProof::read(staging, "DCIM", "fp");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), proven.size());
    for (const auto& [rel, content] : proven) {
        SCOPED_TRACE(rel);
        ASSERT_TRUE(read->count(rel));
        EXPECT_EQ(read->at(rel).proven, content);
        // The identities in `proven` are invented, so this one has to come from the file on disk,
        // also for the 400 files that have no stamp to supply it.
        EXPECT_EQ(read->at(rel).stamped, *FileIdentity::of(staging / "DCIM" / rel));
        const auto stamp = rewritten.find(rel);
        EXPECT_EQ(read->at(rel).rewrite,
                  stamp == rewritten.end() ? std::nullopt : std::optional<StampedFile>(stamp->second));
    }
}

// Two names that differ only in their Unicode form would share a key: no
// record is written for them (the copy is then made anew by a later run),
// wherever they fall among plain names; names that only look alike are kept.
TEST(StampedProof, NamesThatDifferOnlyInUnicodeFormWriteNoRecord) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool written;
    };
    for (const Case& c : {
             // One letter in two spellings: U+00E9 is a single code point, while e followed by
             // U+0301 is two. In the next two cases U+212A, the Kelvin sign, normalizes to a plain
             // K, so a name made of ASCII alone can collide too.
             Case{"composed and decomposed", {"A.MP4", "caf\u00e9.MP4", "cafe\u0301.MP4", "Z.MP4"}, false},
             Case{"a sign that composes to a plain letter", {"CLIP_K.MP4", "CLIP_\u212a.MP4"}, false},
             Case{"among other plain names", {"A\u212a.MP4", "AK.MP4", "B.MP4"}, false},
             Case{"plain names only", {"A.MP4", "a.MP4", "B.MP4"}, true},
             Case{"distinct accents", {"caf\u00e9.MP4", "caf\u00e8.MP4", "cafe.MP4"}, true},
         }) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        const fs::path staging = t.folder("staging");
        std::map<std::string, ProvenContent> proven;
        for (const std::string& name : c.names) {
            // The name serves as content, so files of one case have different hashes and the clash
            // lies in the names alone.
            const fs::path staged = t.file("staging/DCIM/" + name, name);
            proven.emplace(name, ProvenContent::of(*PackedContentHash::of(*ContentHash::ofFile(staged)),
                                                   *FileIdentity::of(staged), MediaDigest{{}, MediaDigest::Of::whole}));
        }
        const Result<void> kept = StampedProof::write(staging, staging / "DCIM", "DCIM", "fp", proven, {});
        EXPECT_EQ(static_cast<bool>(kept), c.written);
        // Reading as well shows that a refused write leaves no usable record behind, beyond
        // reporting failure.
        const auto read = StampedProof::read(staging, "DCIM", "fp");
        EXPECT_EQ(read.has_value(), c.written);
        // The expectation above does not end the test when it fails, so `read` is checked again
        // before it is dereferenced.
        if (c.written && read) {
            EXPECT_EQ(read->size(), c.names.size());
        }
    }
}

}  // namespace
}  // namespace ferrow
