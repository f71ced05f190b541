/*
 * Checks the ledger of per-file proofs: two hashes and the place a file was uploaded to, packed
 * into one text value. The tests first fix the text form of a single Proof, then record proofs by
 * card, folder and file and read them back by key or as a whole. Several ledgers with different
 * destinations share one file in many tests, to show that each sees its own entries. The same file
 * also holds notes of wipes under way, which are set and cleared separately and must not be mixed
 * up with proofs.
 */
#include "engine/records/ProofLedger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/records/Ledger.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

// 64 and 32 lowercase hex digits, the lengths that decode insists on. The first is filled with one
// repeated letter.
const std::string kSHA(64, 'a');
const std::string kMD5 = "0123456789abcdef0123456789abcdef";

// A place names a file only when it ends in the file's path, whole parts
// only.
TEST(ProofLedger, APlaceEndsInAFilesPathOnlyByWholeParts) {
    struct Case {
        const char* at;
        const char* path;
        bool ends;
    };
    // XDCIM and ADJI end in the right letters but not after a slash, so they are no match. A place
    // shorter than the path cannot match either. The empty path is refused outright, though every
    // string ends in the empty one.
    for (const Case& c : {Case{"Pilots/p/SD1/20261217/DCIM/100MEDIA/DJI_0001.JPG", "DCIM/100MEDIA/DJI_0001.JPG", true},
                          Case{"DCIM/100MEDIA/DJI_0001.JPG", "DCIM/100MEDIA/DJI_0001.JPG", true},
                          Case{"Pilots/p/SD1/20261217/DCIM/100MEDIA/DJI_0002.JPG", "DCIM/100MEDIA/DJI_0001.JPG", false},
                          Case{"Pilots/p/SD1/20261217/XDCIM/100MEDIA/DJI_0001.JPG", "DCIM/100MEDIA/DJI_0001.JPG", false},
                          Case{"Pilots/p/SD1/20261217/DCIM/100MEDIA/ADJI_0001.JPG", "DJI_0001.JPG", false},
                          Case{"MEDIA/DJI_0001.JPG", "DCIM/100MEDIA/DJI_0001.JPG", false},
                          Case{"Photographs/Catalog/2024/06/14/DJI_0001.JPG", "", false}}) {
        const ProofLedger::Proof proof{kSHA, kMD5, c.at};
        EXPECT_EQ(proof.placeEndsIn(c.path), c.ends) << c.at << " / " << c.path;
    }
}

TEST(ProofLedger, AProofIsReadBackOnlyWhenWhole) {
    const std::string good = "sha256:" + kSHA + " md5:" + kMD5 + " ";
    // Besides missing parts, these cover swapped hashes, hashes of the wrong length, an empty
    // place after the final space, and upper-case hex digits.
    const std::vector<std::string> refused{
        "",
        "card/2026-12-16",  // what the clip ledger holds
        "sha256:abc md5:0123 Videos/a.mp4",
        "sha256:" + kSHA + " md5:" + kMD5,  // no place
        "sha256:" + kSHA + " md5:" + kMD5 + " ",
        "md5:" + kMD5 + " sha256:" + kSHA + " a",
        "sha256:" + std::string(64, 'A') + " md5:" + kMD5 + " a",
    };
    for (const std::string& text : refused) EXPECT_EQ(ProofLedger::Proof::decode(text), std::nullopt) << text;
    // The place comes last and keeps its spaces.
    const ProofLedger::Proof spaced{kSHA, kMD5, "Videos/Catalog/2024/06/14/a clip  with spaces.mp4"};
    // The double space in the file name must survive: once both hashes are read, the rest of the
    // text is taken as the place without splitting it further.
    EXPECT_EQ(ProofLedger::Proof::decode(spaced.encoded()), spaced);
    EXPECT_EQ(spaced.encoded(), good + "Videos/Catalog/2024/06/14/a clip  with spaces.mp4");
}

// Each card folder, card and destination keeps its own proofs, beside the
// transfer ledger's own file, which stays as it was.
TEST(ProofLedger, ProofsAreKeptPerCardFolderAndDestination) {
    TempFolder tmp;
    // Both ledgers use one file and differ in their destination, so any separation between them
    // comes from the keys.
    const ProofLedger here(tmp / "transfer-proofs.json", "0a1b2c3d4e5f");
    const ProofLedger elsewhere(tmp / "transfer-proofs.json", "ffffffffffff");
    const ProofLedger::Proof a{kSHA, kMD5, "pilot/SD1/2026-12-16/DCIM/100MEDIA/A.JPG"};
    const ProofLedger::Proof b{std::string(64, 'b'), kMD5, "pilot/SD1/2026-12-16/PRIVATE/M4ROOT/DCIM/100MEDIA/A.JPG"};
    ASSERT_TRUE(here.record("SD1", "DCIM", {{"100MEDIA/A.JPG", a}}));
    // The same file path as in the line before, under another card folder. If the folder were left
    // out of the key, this would overwrite the first proof.
    ASSERT_TRUE(here.record("SD1", "PRIVATE/M4ROOT/DCIM", {{"100MEDIA/A.JPG", b}}));
    // B.JPG was asked for but never recorded. It is simply absent from the result, so callers must
    // look a file up instead of counting on an entry for each one asked.
    EXPECT_EQ(here.proofs("SD1", "DCIM", {"100MEDIA/A.JPG", "100MEDIA/B.JPG"}),
              (std::map<std::string, ProofLedger::Proof>{{"100MEDIA/A.JPG", a}}));
    EXPECT_EQ(here.proofs("SD1", "PRIVATE/M4ROOT/DCIM", {"100MEDIA/A.JPG"}),
              (std::map<std::string, ProofLedger::Proof>{{"100MEDIA/A.JPG", b}}));
    EXPECT_TRUE(here.proofs("SD2", "DCIM", {"100MEDIA/A.JPG"}).empty());
    EXPECT_TRUE(elsewhere.proofs("SD1", "DCIM", {"100MEDIA/A.JPG"}).empty());
    // Pins the key as card, folder, file path and then the destination scope. The quotes in the
    // search make sure that the whole key matches.
    EXPECT_TRUE(readFile(tmp / "transfer-proofs.json").find("\"SD1/DCIM/100MEDIA/A.JPG@d:0a1b2c3d4e5f\"") !=
                std::string::npos);

    // A new upload of the file replaces its proof.
    const ProofLedger::Proof again{kSHA, "fedcba9876543210fedcba9876543210", a.at};
    ASSERT_TRUE(here.record("SD1", "DCIM", {{"100MEDIA/A.JPG", again}}));
    EXPECT_EQ(here.proofs("SD1", "DCIM", {"100MEDIA/A.JPG"}).at("100MEDIA/A.JPG"), again);
}

// Footage is found by its bytes whatever card or folder went up with it,
// among the records of the ledger's own destination only.
TEST(ProofLedger, EveryProofOfItsDestinationIsReadWhateverTheCard) {
    TempFolder tmp;
    const std::filesystem::path file = tmp / "transfer-proofs.json";
    const ProofLedger here(file, "0a1b2c3d4e5f");
    const ProofLedger elsewhere(file, "ffffffffffff");
    const ProofLedger unscoped(file);
    const ProofLedger::Proof sd1{kSHA, kMD5, "pilot/SD1/DCIM/100MEDIA/A.MP4"};
    const ProofLedger::Proof sd2{kSHA, kMD5, "pilot/SD2/DCIM/101MEDIA/A.MP4"};
    const ProofLedger::Proof otherBytes{std::string(64, 'b'), kMD5, "pilot/SD1/DCIM/100MEDIA/B.MP4"};
    // This one and the next share their hashes with sd1. They would show up among the results for
    // "here" if the destination were not checked.
    const ProofLedger::Proof away{kSHA, kMD5, "far/SD1/DCIM/100MEDIA/A.MP4"};
    const ProofLedger::Proof plain{kSHA, kMD5, "plain/SD3/DCIM/100MEDIA/A.MP4"};
    ASSERT_TRUE(here.record("SD1", "DCIM", {{"100MEDIA/A.MP4", sd1}, {"100MEDIA/B.MP4", otherBytes}}));
    // A wipe under way is no proof, whatever it is keyed like.
    ASSERT_TRUE(here.wipeBegins("SD1", "DCIM", "20261217"));
    ASSERT_TRUE(here.record("SD2", "DCIM", {{"101MEDIA/A.MP4", sd2}}));
    ASSERT_TRUE(elsewhere.record("SD1", "DCIM", {{"100MEDIA/A.MP4", away}}));
    ASSERT_TRUE(unscoped.record("SD3", "DCIM", {{"100MEDIA/A.MP4", plain}}));

    struct Case {
        const ProofLedger* ledger;
        std::vector<ProofLedger::Proof> found;
    };
    // The proofs come in file order. The wipe note was written between otherBytes and sd2 and is
    // skipped. The unscoped ledger gets its own plain entry and none of the scoped ones.
    for (const Case& c : {Case{&here, {sd1, otherBytes, sd2}}, Case{&elsewhere, {away}}, Case{&unscoped, {plain}}}) {
        SCOPED_TRACE(c.ledger->destination.value_or("unscoped"));
        EXPECT_EQ(c.ledger->everyProof(), c.found);
    }
    EXPECT_TRUE(ProofLedger(tmp / "none.json", "0a1b2c3d4e5f").everyProof().empty());
}

// The proofs of several card folders recorded in one rewrite leave the very
// file that recording each folder in turn leaves, a replaced proof in its
// place.
TEST(ProofLedger, FoldersRecordedTogetherLeaveTheFileOfRecordingThemInTurn) {
    TempFolder tmp;
    const ProofLedger inTurn(tmp / "in-turn.json", "0a1b2c3d4e5f");
    const ProofLedger together(tmp / "together.json", "0a1b2c3d4e5f");
    const ProofLedger::Proof a{kSHA, kMD5, "pilot/SD1/DCIM/100MEDIA/A.JPG"};
    const ProofLedger::Proof b{std::string(64, 'b'), kMD5, "pilot/SD1/PRIVATE/M4ROOT/DCIM/100MEDIA/B.MP4"};
    const ProofLedger::Proof again{kSHA, "fedcba9876543210fedcba9876543210", a.at};
    for (const ProofLedger* l : {&inTurn, &together}) ASSERT_TRUE(l->record("SD1", "DCIM", {{"100MEDIA/A.JPG", a}}));
    // These maps are named variables because the folder list below stores references to them, so
    // they have to live as long as the list is used.
    const std::map<std::string, ProofLedger::Proof> first{{"100MEDIA/B.MP4", b}, {"100MEDIA/C.MP4", a}}, none{},
        last{{"100MEDIA/A.JPG", again}};
    // The batch has a folder with new proofs, one without any, and one that replaces the proof
    // recorded above. The empty one must leave no trace in the file.
    const std::vector<ProofLedger::FolderProofs> folders{
        {"PRIVATE/M4ROOT/DCIM", std::cref(first)},
        {"EMPTY", std::cref(none)},
        {"DCIM", std::cref(last)},
    };
    for (const auto& [dcim, proofs] : folders) ASSERT_TRUE(inTurn.record("SD1", dcim, proofs.get()));
    ASSERT_TRUE(together.record("SD1", folders));
    EXPECT_EQ(readFile(together.path), readFile(inTurn.path));
    EXPECT_EQ(together.proofs("SD1", "DCIM", {"100MEDIA/A.JPG"}).at("100MEDIA/A.JPG"), again);
    // Folders without a proof: no file.
    const ProofLedger unwritten(tmp / "none.json");
    // A folder is listed but has nothing to record. That counts as success without creating the
    // file, the same as an empty list of folders.
    EXPECT_TRUE(unwritten.record("SD1", std::vector<ProofLedger::FolderProofs>{{"DCIM", std::cref(none)}}));
    EXPECT_FALSE(std::filesystem::exists(unwritten.path));
}

// A wipe under way is noted until it ends, per folder; a file's proof is
// never taken for such a note, nor the other way round.
TEST(ProofLedger, AWipeIsNotedUntilItEnds) {
    TempFolder tmp;
    const ProofLedger ledger(tmp / "transfer-proofs.json", "0a1b2c3d4e5f");
    EXPECT_FALSE(ledger.wipeUnderWay("SD1", "DCIM"));
    ASSERT_TRUE(ledger.record("SD1", "DCIM", {{"100MEDIA/A.JPG", {kSHA, kMD5, "x/A.JPG"}}}));
    // An ordinary proof for a file in the folder must not read as a wipe of that folder.
    EXPECT_FALSE(ledger.wipeUnderWay("SD1", "DCIM"));
    ASSERT_TRUE(ledger.wipeBegins("SD1", "DCIM", "2026-12-16"));
    EXPECT_TRUE(ledger.wipeUnderWay("SD1", "DCIM"));
    // The note belongs to one folder and one destination. Another folder of the card, or the same
    // folder seen by another destination, stays free.
    EXPECT_FALSE(ledger.wipeUnderWay("SD1", "PRIVATE/M4ROOT/DCIM"));
    EXPECT_FALSE(ProofLedger(tmp / "transfer-proofs.json", "ffffffffffff").wipeUnderWay("SD1", "DCIM"));
    ASSERT_TRUE(ledger.wipeBegins("SD1", "PRIVATE/M4ROOT/DCIM", "2026-12-16"));
    // SD12 begins with SD1. It is here to catch a lookup that compares the start of the key
    // without the slash after the card name; the list below must not contain its folder twice.
    ASSERT_TRUE(ledger.wipeBegins("SD12", "DCIM", "2026-12-16"));
    EXPECT_EQ(ledger.wipesUnderWay("SD1"), (std::vector<std::string>{"DCIM", "PRIVATE/M4ROOT/DCIM"}));
    EXPECT_TRUE(ProofLedger(tmp / "transfer-proofs.json", "ffffffffffff").wipesUnderWay("SD1").empty());
    EXPECT_TRUE(ProofLedger(tmp / "transfer-proofs.json").wipesUnderWay("SD1").empty());
    ASSERT_TRUE(ledger.wipeEnded("SD1", "PRIVATE/M4ROOT/DCIM"));
    // The wipe of DCIM is still noted here, and the empty file path is asked for on purpose. The
    // answer must hold the one real proof and not the note.
    EXPECT_EQ(ledger.proofs("SD1", "DCIM", {"", "100MEDIA/A.JPG"}).size(), 1u);
    ASSERT_TRUE(ledger.wipeEnded("SD1", "DCIM"));
    // Ending a wipe removes the note alone, so the folder can be asked about again at once.
    EXPECT_FALSE(ledger.wipeUnderWay("SD1", "DCIM"));
    EXPECT_EQ(ledger.proofs("SD1", "DCIM", {"100MEDIA/A.JPG"}).size(), 1u) << "the proofs stay";
}

}  // namespace
}  // namespace ferrow
