#include "engine/copy/CopyProver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/ContentHash.hpp"
#include "foundation/FileIdentity.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;

namespace ferrow {
namespace {

using test::TempFolder;
using test::writeFile;

std::string sha1Of(const fs::path& file) {
    const ProcessResult r = ProcessRunner::run("/usr/bin/sha1sum", {"-z", file.string()}, 30);
    return r.status == 0 ? r.stdoutText.substr(0, 40) : std::string(40, '0');
}

// What the copy hands over is proved by the staged file's own bytes against
// the card's digest: a file with other bytes, a link in a file's place, a
// file not there and a name stepping out of the staged folder prove
// nothing; every file handed is read before the proofs are handed back.
TEST(CopyProver, ProvesWhatTheCopyFinishedByItsOwnBytesAndNothingElse) {
    TempFolder tmp;
    const fs::path root = tmp / "staging" / "DCIM";
    fs::create_directories(root / "100MEDIA");
    for (int i = 0; i < 40; ++i)
        writeFile(root / "100MEDIA" / ("DJI_" + std::to_string(1000 + i) + ".MP4"), std::string(20000 + i, 'a' + i % 26));
    writeFile(root / "100MEDIA" / "other.MP4", "other bytes");
    fs::create_symlink("DJI_1000.MP4", root / "100MEDIA" / "link.MP4");
    writeFile(tmp / "staging" / "outside.MP4", "outside");
    const std::string clip = sha1Of(root / "100MEDIA" / "DJI_1000.MP4");

    std::map<std::string, std::string> expected;
    for (const bool bypass : {true, false}) {
        SCOPED_TRACE(bypass ? "read from the disk" : "read through the cache");
        CopyProver prover(root.string(), DiskVerify::DigestKind::sha1, bypass);
        for (int i = 0; i < 40; ++i) {
            const std::string rel = "100MEDIA/DJI_" + std::to_string(1000 + i) + ".MP4";
            prover.copied(rel, sha1Of(root / rel));
        }
        prover.copied("100MEDIA/other.MP4", clip);
        prover.copied("100MEDIA/link.MP4", clip);
        prover.copied("100MEDIA/gone.MP4", clip);
        prover.copied("../outside.MP4", sha1Of(tmp / "staging" / "outside.MP4"));
        prover.copied("100MEDIA/../../outside.MP4", sha1Of(tmp / "staging" / "outside.MP4"));
        prover.copied("/" + (root / "100MEDIA" / "DJI_1001.MP4").string(), sha1Of(root / "100MEDIA" / "DJI_1001.MP4"));
        const std::map<std::string, DiskVerify::EarlierProof> proven = prover.finish();
        ASSERT_EQ(proven.size(), 40u);
        for (const auto& [rel, proof] : proven) {
            ASSERT_TRUE(rel.starts_with("100MEDIA/DJI_")) << rel;
            EXPECT_EQ(proof.cardDigest, sha1Of(root / rel));
            EXPECT_EQ(std::optional<ContentHash>(proof.content.hash.text()), ContentHash::ofFile(root / rel));
            EXPECT_EQ(proof.content.staged, FileIdentity::of(root / rel));
        }
        // Nothing is taken once it has finished.
        prover.copied("100MEDIA/DJI_1000.MP4", clip);
        EXPECT_TRUE(prover.finish().empty());
    }
}

}  // namespace
}  // namespace ferrow
