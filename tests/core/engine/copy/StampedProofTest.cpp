#include "engine/copy/StampedProof.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "foundation/ContentHash.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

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
    const auto hashOf = [](const fs::path& p) { return *PackedContentHash::of(*ContentHash::ofFile(p)); };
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
    EXPECT_FALSE(StampedProof::read(staging, "DCIM", "another card"));

    const std::string written = readFile(staging / StampedProof::fileName("DCIM"));
    struct Case {
        const char* what;
        std::string from, to;
    };
    for (const Case& c : {
             Case{"no version (an older run's)", "\"version\": 2, ", ""},
             Case{"another version", "\"version\": 2", "\"version\": 1"},
             Case{"the media data alone as footage", "\"invariant-2\"", "\"payload\""},
             Case{"a stamp's MD5 without its SHA-256", ", \"sha256\": \"" + stamp.hash->sha256Text() + "\"", ""},
         }) {
        SCOPED_TRACE(c.what);
        std::string text = written;
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, c.from.size(), c.to);
        writeFile(staging / StampedProof::fileName("DCIM"), text);
        EXPECT_FALSE(StampedProof::read(staging, "DCIM", "fp")) << text;
    }
}

}  // namespace
}  // namespace ferrow
