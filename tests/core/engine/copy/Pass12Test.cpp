/*
 * Drives the two-pass copy of a card's DCIM folder, PASS 1 to the staging folder and PASS 2 to
 * prove that copy, with real files and child processes. A typical test fills a CardOnDisk, opens a
 * session from settings changed beforehand, calls Pass12::transferPasses12 and then reads what the
 * run left: the staged tree, marker files, log lines, posted events and session records. Runs on
 * one card share state through that staging folder, so tests of resuming or discarding open a
 * second session on the same card and clear the events where they look at the second run's alone.
 * Faults are made by a wrapper script around rsync, by a reader that misreads one file, or by
 * edits that keep a file's size and time. The remaining tests give fixed input to the helpers
 * behind the passes, such as exclusion patterns, time limits and report lines.
 */
#include "engine/copy/Pass12.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/records/CardSession.hpp"
#include "engine/records/FileLedger.hpp"
#include "engine/copy/Pass2Marker.hpp"
#include "engine/copy/DiskVerify.hpp"
#include "engine/copy/Pass2Verify.hpp"
#include "engine/copy/VerifiedCopy.hpp"
#include "foundation/ContentHash.hpp"
#include "foundation/Fingerprint.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "support/Environment.hpp"
#include "support/Requirement.hpp"
#include "support/CardOnDisk.hpp"
#include "support/MediaFixtures.hpp"
#include "support/MisreadingReader.hpp"
#include "support/TmpfsMount.hpp"
#include "engine/records/EngineEvent.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONFileStore.hpp"
#include "metadata/clock/ClockCheck.hpp"

namespace fs = std::filesystem;

namespace ferrow {
namespace {

using test::CardOnDisk;
using test::readFile;

std::string rule() {
    // The box-drawing sign takes three bytes in UTF-8, so it is appended as a string and not as a
    // char; the 64 signs make a line of 192 bytes.
    std::string line;
    for (int i = 0; i < 64; ++i) line += "─";
    return line;
}

// The positions of the events, by name, in the order posted (log lines
// left out).
std::size_t indexOf(const std::vector<std::string>& names, const std::string& name) {
    // A name that was not posted gives names.size(), one past the last position. Comparing the
    // result with names.size() therefore tells whether the event came at all.
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

bool hasEvent(const std::vector<EngineEvent>& events, const EngineEvent& wanted) {
    // The wanted event is given with its payload, so a caller asks for Pass2Done{true} and not
    // just for some Pass2Done.
    return std::find(events.begin(), events.end(), wanted) != events.end();
}

void fillCard(const CardOnDisk& card) {
    // Tests rely on these numbers: four files of 2,097,152 + 3,000 + 92,160 + 0 = 2,192,312 bytes,
    // three of them not empty. The clip must stay longer than 4,334 bytes, as damage is written
    // into it from offset 4321 on. Changing a size here changes the expected records and log lines
    // below.
    card.writeSized("100MEDIA/DJI_0001.MP4", 2 * 1024 * 1024);
    card.writeSized("100MEDIA/DJI_0001.SRT", 3000);
    card.writeSized("100MEDIA/DJI_0002.JPG", 90 * 1024);
    card.write("MISC/THM/empty.THM", "");
}

TEST(Pass12, AGoodCopyLandsInTheStagingFolderIsProvedAndMarked) {
    // The reference run: nothing is in the cache beforehand, and its outcome is checked in the
    // result, on disk, in the log, in the events and in the session records. The other tests
    // mostly check how a run departs from this one.
    CardOnDisk card;
    fillCard(card);
    auto session = card.session();
    const Pass12Result result = Pass12::transferPasses12(*session, card.dcim());

    const fs::path staging = card.stagingRoot() / "SD128_AVA" / "20240305";
    ASSERT_TRUE(result.ready());
    EXPECT_EQ(result.ready()->staging, staging);
    EXPECT_EQ(result.ready()->localDCIM, staging / "DCIM");
    // Taken from the card itself, not from the staged copy, so the result and the marker below are
    // both held against the source.
    const std::string fp = Fingerprint::dcim(card.dcim().string());
    EXPECT_EQ(result.ready()->fingerprint, fp);
    EXPECT_TRUE(test::sameTree(card.dcim(), staging / "DCIM"));
    // The marker is compared byte for byte, with the space after the colon: a change in how the
    // JSON is written shows here.
    EXPECT_EQ(readFile(staging / ".DCIM.pass2-verified.json"), "{\"fingerprint\": \"" + fp + "\"}");

    const auto lines = card.logLines(*session);
    // The opening five lines are fixed in text and order. Those further down hold times and rates,
    // so they are looked for by the parts that do not vary.
    const std::vector<std::string> expected{
        "Checking transfer ledger for DCIM/…",
        rule(),
        "PASS 1 ▶ Copy to this computer  (DCIM/ → your cache)",
        "         src     : " + card.dcim().string(),
        "         staging : " + staging.string() + "/",
    };
    // Stops the test before begin() + 5 could reach past the end of a shorter log.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
    EXPECT_TRUE(card.logged(*session, "  keep the card in until the check finishes"));
    EXPECT_TRUE(card.logged(*session, "PASS 2 ▶ Verify the copy of DCIM/  (0.0 GB — timeout 30 min)"));
    // What the check read again of the card: its four files, 2,192,312 bytes.
    EXPECT_TRUE(card.logged(*session, "  disk check ✓ — 4 files, "));
    EXPECT_TRUE(card.logged(*session, ", 2.2 MB read again from the card in "));
    EXPECT_FALSE(card.logged(*session, "0.0 GB re-read")) << "a size below 0.1 GB is told in MB";
    EXPECT_TRUE(card.logged(*session, "    time split (thread-seconds over 8 workers): flush+evict staged"));
    EXPECT_TRUE(card.logged(*session, "PASS 2 ✓ — 0 deltas; copy verified"));
    EXPECT_TRUE(card.logged(*session, "Identity stamping skipped — exiftool not available."));
    EXPECT_TRUE(card.logged(*session, "ROUTING ▶ DCIM → single lane pilot"));

    // An event that is missing has the highest index, so a name on the left of these comparisons
    // must have been posted for them to hold. The two that stand only on the right, pass2Done and
    // routing, are shown to be there by checks of their own below.
    const auto names = card.eventNames();
    EXPECT_LT(indexOf(names, "pass1Start"), indexOf(names, "pass1Done"));
    EXPECT_LT(indexOf(names, "pass1Done"), indexOf(names, "pass2Start"));
    EXPECT_LT(indexOf(names, "pass2Start"), indexOf(names, "pass2Done"));
    // The steps on the copy run while the card is read a second time; PASS 2
    // tells its outcome without waiting for them, and they have ended when
    // the copy is handed on.
    EXPECT_LT(indexOf(names, "pass2Start"), indexOf(names, "routing"));
    EXPECT_LT(indexOf(names, "routing"), names.size());
    const auto events = card.events();
    EXPECT_TRUE(hasEvent(events, EngineEvent::Pass1Start{card.dcim().string(), staging.string()}));
    EXPECT_TRUE(hasEvent(events, EngineEvent::Pass2Done{true}));
    EXPECT_TRUE(hasEvent(events, EngineEvent::Routing{1, false}));

    const auto p1 = card.records(*session, "pass1_complete");
    ASSERT_EQ(p1.size(), 1u);
    // From "dcim" on, these seven keys must follow one another in this order. Other keys, such as
    // speed_mbps and card_type, are checked just for being there.
    const std::vector<std::string> p1Keys{"dcim", "outcome", "elapsed_s", "bytes", "moved_bytes", "resumed", "card_size_gb"};
    std::vector<std::string> keys = p1[0].keys();
    const auto dcimAt = std::find(keys.begin(), keys.end(), "dcim");
    ASSERT_NE(dcimAt, keys.end());
    EXPECT_EQ(std::vector<std::string>(dcimAt, dcimAt + 7), p1Keys);
    EXPECT_EQ(p1[0].getString("outcome"), "ok");
    // 2,097,152 + 3,000 + 92,160 = 2,192,312 bytes; the empty file adds none. The moved bytes
    // equal the total because the cache held nothing of this card before, and for the same reason
    // the run does not count as resumed.
    EXPECT_EQ(p1[0].getInt("bytes"), 2 * 1024 * 1024 + 3000 + 90 * 1024);
    EXPECT_EQ(p1[0].getInt("moved_bytes"), 2 * 1024 * 1024 + 3000 + 90 * 1024);
    EXPECT_EQ(p1[0].getBool("resumed"), false);
    EXPECT_TRUE(p1[0].contains("speed_mbps"));
    EXPECT_TRUE(p1[0].contains("card_type"));

    const auto disk = card.records(*session, "disk_verify");
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_EQ(disk[0].getInt("files"), 4);
    EXPECT_EQ(disk[0].getInt("mismatches"), 0);
    const auto p2 = card.records(*session, "pass2_complete");
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(p2[0].getString("outcome"), "ok");
    EXPECT_EQ(p2[0].getInt("delta"), 0);
    EXPECT_EQ(p2[0].getInt("p2_clean_streak"), 1);
    EXPECT_EQ(p2[0].getBool("p2_ever_mismatch"), false);
    ASSERT_TRUE(result.ready());
    // The steps on the copy filled this in. A run that resumes a finished copy leaves it empty, as
    // the resuming test below checks.
    EXPECT_FALSE(result.ready()->found.laneFiles.empty());
}

// Names rsync, its patterns or a shell could take for something else.
// What still needs the card is done as soon as the two reads agree: before
// the card's health is recorded, a durable write that waits for whatever
// else is being written to that disk (the stamps on the copy, on a card of
// large clips, for seconds).
TEST(Pass12, TheCardIsDoneWithBeforeItsHealthIsRecorded) {
    CardOnDisk card;
    fillCard(card);
    auto session = card.session();
    // The checks inside the callback would pass unnoticed if it were not called, so the flag is
    // tested after the run.
    bool called = false;
    // The callback runs inside copyAndProve, once the outcome of PASS 2 is in the log. It looks
    // for the health file at that moment and must not find it; the same file is read after the
    // call has returned and must then hold this card's entry.
    const Pass12Result result =
        Pass12::copyAndProve(*session, card.dcim(), nullptr, [&](const Pass12Result::Ready&) {
            called = true;
            EXPECT_TRUE(card.logged(*session, "PASS 2 ✓ — 0 deltas; copy verified"));
            EXPECT_FALSE(fs::exists(card.root() / "card-health.json"));
        });
    ASSERT_TRUE(result.ready());
    EXPECT_TRUE(called);
    const auto health = JSONValue::parse(readFile(card.root() / "card-health.json"));
    ASSERT_TRUE(health && health->objectValue());
    EXPECT_TRUE(health->objectValue()->getObject("SD128_AVA"));
}

TEST(Pass12, AwkwardFileNamesCopyIntactAndVerify) {
    CardOnDisk card;
    // Each name is awkward for some reader: a leading dash looks like an option, "#" and ";" start
    // comments in an rsync filter file, "- " and "+ " start its rules, and brackets, "*", "?" and
    // the backslash belong to patterns. The two accented names look alike but differ in bytes (one
    // code point against "e" with a combining accent) and must stay two files. The long name is
    // 196 + 4 = 200 bytes.
    const std::vector<std::string> names{
        "with space.MP4",  "-leading-dash.MP4", "#hash.MP4",        ";semicolon.MP4",
        "new\nline.MP4",   "caf\u00e9.JPG",     "cafe\u0301.JPG",   std::string(196, 'n') + ".MP4",
        "[x]*?.MP4",       "back\\slash.MP4",   "- dash space.MP4", "+ plus.MP4",
    };
    int i = 0;
    // The sizes run from 1,000 to 1,000 + 37 * 11 = 1,407 bytes and no two are alike, so contents
    // that ended up under each other's names would differ in size too.
    for (const std::string& name : names) card.writeSized("100MEDIA/" + name, 1000 + 37 * i++);
    auto session = card.session();
    const Pass12Result result = Pass12::transferPasses12(*session, card.dcim());
    ASSERT_TRUE(result.ready());
    EXPECT_TRUE(test::sameTree(card.dcim(), result.ready()->localDCIM));
    const auto verified = card.records(*session, "disk_verify");
    ASSERT_FALSE(verified.empty());
    // The count shows that no name was dropped from the check or split in two, as a line break in
    // a name could cause where names are read line by line.
    EXPECT_EQ(verified[0].getInt("files"), static_cast<int>(names.size()));
    EXPECT_TRUE(card.logged(*session, "PASS 2 ✓ — 0 deltas; copy verified"));
}

// A byte changed in the staged copy with its size and time kept: rsync's
// quick check passes it over, PASS 2 does not.
TEST(Pass12, AFlippedByteInTheStagedCopyFailsPass2AndLeavesNoMarker) {
    CardOnDisk card;
    fillCard(card);
    // The first run makes a good copy, complete with its proof. It is then damaged by hand.
    ASSERT_TRUE(Pass12::transferPasses12(*card.session(), card.dcim()).ready());
    const fs::path staging = card.stagingRoot() / "SD128_AVA" / "20240305";
    // With the marker in place the next run would take the copy up as already verified. Without it
    // both passes run over the staged tree.
    fs::remove(staging / ".DCIM.pass2-verified.json");
    const fs::path clip = staging / "DCIM" / "100MEDIA" / "DJI_0001.MP4";
    // Writing the file gives it a new modification time, so the old times are read first and put
    // back afterwards. utime carries whole seconds, which is what rsync compares by default.
    struct stat before {};
    ASSERT_EQ(::stat(clip.c_str(), &before), 0);
    std::string bytes = readFile(clip);
    // XOR with a value other than zero is sure to change the byte, and the length stays the same.
    bytes[4321] ^= 0x40;
    test::writeFile(clip, bytes);
    struct utimbuf times {before.st_atime, before.st_mtime};
    ASSERT_EQ(::utime(clip.c_str(), &times), 0);

    auto session = card.session();
    EXPECT_TRUE(Pass12::transferPasses12(*session, card.dcim()).failed());
    EXPECT_TRUE(card.logged(*session, "PASS 2 ✗ — local mismatch: 1 unmatched file(s) in DCIM"));
    EXPECT_FALSE(fs::exists(staging / ".DCIM.pass2-verified.json"));
    const auto p2 = card.records(*session, "pass2_complete");
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(p2[0].getString("outcome"), "fail");
    // The delta counts files and not bytes: one changed byte in one clip gives 1.
    EXPECT_EQ(p2[0].getInt("delta"), 1);
    EXPECT_TRUE(hasEvent(card.events(), EngineEvent::Pass2Done{false}));
    // The mismatch is also kept outside the session, in the health file under the card's name,
    // where the first good run had recorded the same card.
    const auto health = JSONValue::parse(readFile(card.root() / "card-health.json"));
    ASSERT_TRUE(health && health->objectValue());
    EXPECT_EQ(health->objectValue()->getObject("SD128_AVA")->getBool("p2_ever_mismatch"), true);
}

// An rsync that copies as the real one does, then runs `after` (a shell
// command) when it was the copy to the cache.
std::string rsyncThen(const CardOnDisk& card, const std::string& after) {
    const fs::path script = card.root() / "bin" / "rsync";
    // The spaces around $* make the pattern match --info=progress2 as a whole argument, the first
    // and the last included. rsync runs without that option, as for the checksum comparison, pass
    // through without the extra command. The script ends with rsync's own status, saved before
    // `after` runs, so the added command cannot turn a good copy into a failed one. `after` is
    // pasted into the script as it is, so callers must quote their paths for the shell.
    test::writeExecutable(script, "#!/bin/sh\n/usr/bin/rsync \"$@\"; status=$?\n"
                                  "case \" $* \" in *\" --info=progress2 \"*) " + after + ";; esac\n"
                                  "exit $status\n");
    return script.string();
}

// The card is read a second time for the copy's proof, from the card itself
// and not from what the copy's read left in the page cache: once PASS 1 is
// done and the card's pages are dropped from the cache, the proof brings
// none of them back.
TEST(Pass12, TheCardIsReadAgainPastThePageCacheForItsProof) {
    CardOnDisk card;
    fillCard(card);
    // Takes one line for each card file that is not empty: the bytes of it still in the page cache
    // right after the copy.
    const fs::path marks = card.root() / "resident-after-copy";
    EngineSettings settings = card.settings();
    // The order of the three commands matters. sync writes changed pages out first, as the kernel
    // does not drop dirty ones; dd with iflag=nocache and count=0 reads nothing and asks for the
    // file's cached pages to be dropped; fincore then prints what is left. "-size +0" leaves out
    // the empty file, which has no pages, so three lines are expected.
    settings.rsync = rsyncThen(card, "/usr/bin/find '" + card.dcim().string() +
                                         "' -type f -size +0 -exec /usr/bin/sync {} ';' "
                                         "-exec /usr/bin/dd if={} iflag=nocache count=0 status=none ';' "
                                         "-exec /usr/bin/fincore --bytes --noheadings --output RES {} ';' | "
                                         "/usr/bin/tr -d ' ' >> '" +
                                         marks.string() + "'");
    auto session = card.session(settings);
    ASSERT_TRUE(Pass12::transferPasses12(*session, card.dcim()).ready());
    // The ground for the check below: if pages of the copy's own read were still cached, they
    // could not be told from pages the proof had brought in.
    ASSERT_EQ(readFile(marks), "0\n0\n0\n") << "the card's pages could not be dropped after the copy";
    EXPECT_TRUE(card.logged(*session, "PASS 2 ✓ — 0 deltas; copy verified"));
    for (const auto& f : FileWalk::regularFiles(card.dcim().string()))
        EXPECT_EQ(DiskVerify::residentPages(f.path()), 0) << f.relativePath() << " was read again through the cache";
    EXPECT_TRUE(test::sameTree(card.dcim(), card.stagedDCIM()));  // (reads the card: last)
}

// The staged copy damaged between the copy and its proof, its size and time
// kept: PASS 2 finds it against what PASS 1 read from the card, names it,
// and the next copy takes the file from the card again.
TEST(Pass12, AByteChangedInTheStagedCopyAfterPass1IsCaughtAndCopiedAgain) {
    // Unlike the flipped byte above, the damage comes within a single run, between PASS 1 and PASS
    // 2, by way of the rsync wrapper.
    CardOnDisk card;
    fillCard(card);
    const fs::path clip = card.stagedDCIM() / "100MEDIA" / "DJI_0001.MP4";
    EngineSettings settings = card.settings();
    // stat keeps the time with its fraction, dd writes the 13 bytes of the text over offsets 4321
    // to 4333, and touch puts the time back. Without conv=notrunc dd would cut the clip off behind
    // the text, and the size would give the damage away.
    settings.rsync = rsyncThen(card, "t=$(/usr/bin/stat -c %y '" + clip.string() +
                                         "'); printf 'FERROW-DAMAGE' | /usr/bin/dd of='" + clip.string() +
                                         "' bs=1 seek=4321 conv=notrunc status=none; /usr/bin/touch -d \"$t\" '" +
                                         clip.string() + "'");
    auto damaged = card.session(settings);
    EXPECT_TRUE(Pass12::transferPasses12(*damaged, card.dcim()).failed());
    EXPECT_TRUE(card.logged(*damaged, "PASS 2 ✗ — local mismatch: 1 unmatched file(s) in DCIM: DCIM/100MEDIA/DJI_0001.MP4"));
    EXPECT_FALSE(fs::exists(card.stagedDCIM().parent_path() / ".DCIM.pass2-verified.json"));

    // This session has the plain settings, so no damage is done again. Going by size and time
    // rsync would pass the damaged clip over; it is copied anew because the failed run noted its
    // name and the file is discarded before the copy.
    auto again = card.session();
    ASSERT_TRUE(Pass12::transferPasses12(*again, card.dcim()).ready());
    EXPECT_TRUE(card.logged(*again, "Discarding 1 cached file(s) that did not match the card last time: "
                                    "DCIM/100MEDIA/DJI_0001.MP4"));
    EXPECT_TRUE(test::sameTree(card.dcim(), card.stagedDCIM()));
}

// The steps on the copy run while the card is read a second time. When that
// read then disagrees, nothing they stamped stays in the cache as the card's
// bytes, nor any mark of a stamped copy; the next copy, through a good
// reader, holds the card's own content.
TEST(Pass12, StampsOnACopyWhoseProofFailsDoNotOutliveIt) {
    test::fixTimeZone();
    CardOnDisk card;
    // Make and model give the stamping step something to recognise, so that it does write to the
    // copy. Together with the SRT file below the card holds three files.
    for (const char* name : {"A.JPG", "B.JPG"}) {
        const std::string path = (card.dcim() / "100MEDIA" / name).string();
        test::makeJPEG(path);
        test::exifWrite(path, {"-Make=DJI", "-Model=Avata 2"});
    }
    card.writeSized("100MEDIA/DJI_0001.SRT", 3000);
    // The card's own bytes, shown through a reader whose second read of
    // A.JPG (the proof's, on its "disk-verify" threads) misreads.
    const fs::path raw = card.root() / "raw";
    // The card's files move aside and an empty folder takes their place, for the reader to be
    // mounted on. The path of the card stays as it was, so the session meets the same card either
    // way.
    fs::rename(card.mount(), raw);
    fs::create_directories(card.mount());
    // Contents and hashes are read from the raw folder before any run, past the misreading reader.
    // They are the truth both runs are measured by.
    std::map<std::string, std::string> cardBytes;
    std::map<std::string, std::string> cardSha256;
    for (const WalkedFile& f : FileWalk::regularFiles((raw / "DCIM").string())) {
        cardBytes.emplace(f.relativePath(), readFile(f.path()));
        const std::optional<ContentHash> hash = ContentHash::ofFile(f.path());
        ASSERT_TRUE(hash);
        cardSha256.emplace(f.relativePath(), hash->sha256);
    }
    ASSERT_EQ(cardBytes.size(), 3u);
    EngineSettings settings = card.settings();
    // The stamping needs a real exiftool; a run without one logs that it is skipped, and there
    // would be nothing to undo.
    settings.exiftool = test::kExifTool;
    const fs::path staging = card.stagedDCIM().parent_path();
    {
        // The reader lives in a block of its own, so it is gone before the mount folder is removed
        // further down and the raw folder is moved back into its place.
        const test::MisreadingReader reader(raw.string(), card.mount().string(), "A.JPG", "disk-verify");
        if (!reader.mounted()) SKIP_OUTSIDE_CI() << reader.error();
        auto session = card.session(settings);
        EXPECT_TRUE(Pass12::transferPasses12(*session, card.dcim()).failed());
        // One file is counted and named: the second reads of B.JPG and of the SRT file agree with
        // the first.
        EXPECT_TRUE(card.logged(*session, "PASS 2 ✗ — disk-integrity check failed (1 file(s) differ from the card: "
                                          "100MEDIA/A.JPG)"));
        // The steps did stamp the copy before the proof failed.
        EXPECT_TRUE(card.logged(*session, "cached file(s) the stamping wrote before the check of DCIM/ failed: "));
    }
    // A file may be missing from the cache after the failure, since the next copy fetches it
    // again. What is still there must be the card's own bytes, without a stamp.
    for (const WalkedFile& f : FileWalk::regularFiles(card.stagedDCIM().string())) {
        SCOPED_TRACE(f.relativePath());
        ASSERT_TRUE(cardBytes.count(f.relativePath()));
        EXPECT_EQ(readFile(f.path()), cardBytes.at(f.relativePath()));
    }
    // These files tell a later run how far a copy got. Any of them left behind would speak for a
    // copy that is no longer there in that form.
    for (const char* marker : {".DCIM.pass2-verified.json", ".DCIM.stamped", ".DCIM.stamped-proof.json",
                               ".DCIM.stamped-unproven"})
        EXPECT_FALSE(fs::exists(staging / marker)) << marker;

    // remove works on the folder because it is empty again once the reader is gone; the rename
    // then puts the real card back at its path.
    fs::remove(card.mount());
    fs::rename(raw, card.mount());
    // Without this the statuses gathered below would include those of the failed run.
    card.clearEvents();
    auto again = card.session(settings);
    const Pass12Result r = Pass12::transferPasses12(*again, card.dcim());
    ASSERT_TRUE(r.ready());
    EXPECT_TRUE(r.ready()->workedOn);
    // The steps told their own status while the card was read again; the
    // run's status is PASS 2's again while it goes on, and never once it
    // has told its outcome.
    const std::vector<EngineEvent> events = card.events();
    // Goes through the events in the order posted. `told` turns true at Pass2Done, and from then
    // on no status may begin with the text about proving the copy. rfind with position 0 looks at
    // the start of the text alone, so 0 means "begins with".
    std::vector<std::string> statuses;
    bool told = false;
    for (const EngineEvent& e : events) {
        if (e.is<EngineEvent::Pass2Done>()) told = true;
        const auto* status = e.as<EngineEvent::Status>();
        if (!status) continue;
        statuses.push_back(status->text);
        if (told) {
            EXPECT_NE(status->text.rfind("Please stand by \u2014 proving the copy is intact", 0), 0u);
        }
    }
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.front().rfind("Please stand by \u2014 proving the copy is intact", 0), 0u) << statuses.front();
    ASSERT_EQ(r.ready()->found.cardContent.size(), cardBytes.size());
    // The content recorded for each file is that of the card. Had it been taken from the copy
    // after the stamping, the hash of a stamped JPEG would differ from the one read from the raw
    // folder.
    for (const auto& [rel, sha256] : cardSha256) {
        SCOPED_TRACE(rel);
        ASSERT_TRUE(r.ready()->found.cardContent.count(rel));
        EXPECT_EQ(r.ready()->found.cardContent.at(rel).hash.sha256Text(), sha256);
    }
}

// The steps on the copy run while the card is read a second time. When that
// proof then fails, what they found is not reported as the card's: the
// camera settings' record, and the clock check's records, state and
// finding (filed for the fleet, kept in the preferences) are withdrawn. A
// copy whose proof holds has them told.
TEST(Pass12, WhatTheStepsFoundOfACopyWhoseProofFailsIsWithdrawn) {
    test::fixTimeZone();
    CardOnDisk card;
    // A still whose device's clock runs decades ahead, and an Avata 2 clip.
    const std::string still = (card.dcim() / "100MEDIA/A.JPG").string();
    test::taggedJPEG(still, {"-Make=DJI", "-Model=FC3582", "-DateTimeOriginal=2099:05:01 12:00:00",
                             "-OffsetTimeOriginal=+00:00"});
    const std::string clip = (card.dcim() / "100MEDIA/DJI_0001.MP4").string();
    test::makeClip(clip);
    test::exifWrite(clip, {"-Comment=EIS:OFF;FOV:Normal", "-Encoder=DJI Avata2"});
    const fs::path raw = card.root() / "raw";
    fs::rename(card.mount(), raw);
    fs::create_directories(card.mount());
    EngineSettings settings = card.settings();
    settings.exiftool = test::kExifTool;
    // Its own preferences file lets the test see whether the clock finding was remembered: both
    // runs share it, and the key must be absent after the first and present after the second.
    settings.prefs = JSONFileStore(card.root() / "prefs.json");

    // Does one run and returns plain values, so nothing outlives the session or the mount. It can
    // be called with true first and then with false, not the other way round: the call with false
    // moves the raw folder back to the card's path, and nothing would be left for the reader to
    // show.
    const auto run = [&](bool misreading) {
        struct Told {
            bool failed = false;
            bool stepsRan = false;
            bool withdrawn = false;
            std::vector<std::string> findings;
            std::size_t settingsRecords = 0, clockRecords = 0, clockEvents = 0;
            bool remembered = false;
        } told;
        // Declared before the session and so destroyed after it: the card stays mounted for as
        // long as the session exists, and the mount is gone when the lambda returns.
        std::optional<test::MisreadingReader> reader;
        if (misreading) {
            reader.emplace(raw.string(), card.mount().string(), "A.JPG", "disk-verify");
            // An empty optional means that the reader could not be mounted, which the caller must
            // tell apart from a run that failed.
            if (!reader->mounted()) return std::optional<Told>();
        } else {
            fs::remove(card.mount());
            fs::rename(raw, card.mount());
        }
        card.clearEvents();
        auto session = card.session(settings, "fpv");
        // The handler keeps a reference to `told`. That holds because the session is created later
        // in this scope and is destroyed before it.
        session->questions().setClockFindingHandler(
            [&told](const ClockCheck::Verdict& verdict) { told.findings.push_back(verdict.device); });
        told.failed = Pass12::transferPasses12(*session, card.dcim()).failed();
        // Both lines are in the log whether or not the proof holds. What is withdrawn is the
        // records, events, finding and preference entry, so the log shows that there was something
        // to withdraw.
        told.stepsRan = card.logged(*session, "SETTINGS \u25b6 DJI Avata2: 1 clip(s)") &&
                        card.logged(*session, "CLOCK \u26a0 ");
        told.withdrawn = card.logged(*session, "What the clock check and the camera-settings report found in DCIM/ "
                                               "while its copy was being proven is withdrawn \u2014 the copy was not "
                                               "proven.");
        told.settingsRecords = card.records(*session, "avata_settings").size();
        told.clockRecords = card.records(*session, "clock_check").size();
        // Counts both kinds of clock event in one sum; the proven run is expected to reach 2.
        for (const EngineEvent& e : card.events())
            if (e.is<EngineEvent::Clock>() || e.is<EngineEvent::ClockLevel>()) ++told.clockEvents;
        told.remembered = settings.prefs->load().contains("clock_devices");
        return std::optional<Told>(told);
    };

    // The failing run comes first. After a proven one the shared preferences would already hold
    // the clock entry, and its absence could no longer be shown.
    const auto failed = run(true);
    if (!failed) SKIP_OUTSIDE_CI() << "the misreading reader could not be mounted";
    EXPECT_TRUE(failed->failed);
    EXPECT_TRUE(failed->stepsRan) << "the steps ran under the proof";
    EXPECT_TRUE(failed->withdrawn);
    EXPECT_EQ(failed->findings, std::vector<std::string>{});
    EXPECT_EQ(failed->settingsRecords, 0u);
    EXPECT_EQ(failed->clockRecords, 0u);
    EXPECT_EQ(failed->clockEvents, 0u);
    EXPECT_FALSE(failed->remembered);

    // The counterpart with the same card and settings: what was absent above must now be there,
    // which shows that it was the failed proof that held it back.
    const auto proven = run(false);
    ASSERT_TRUE(proven);
    EXPECT_FALSE(proven->failed);
    EXPECT_TRUE(proven->stepsRan);
    EXPECT_FALSE(proven->withdrawn);
    EXPECT_EQ(proven->findings.size(), 1u);
    EXPECT_EQ(proven->settingsRecords, 1u);
    EXPECT_GE(proven->clockRecords, 1u);
    EXPECT_EQ(proven->clockEvents, 2u);
    EXPECT_TRUE(proven->remembered);
}

// A run cut short while the steps worked on a copy not yet proven leaves
// that copy with its stamped-unproven marker and no PASS 2 marker. A file it
// stamped may keep the card's size and time: the next copy would take it for
// the card's. That copy is discarded whole and made anew.
TEST(Pass12, ACopyStampedBeforeItsProofWasCutShortIsDiscardedWhole) {
    // Builds by hand what such a run leaves behind: a full copy, one file changed in place, and
    // the marker that says stamped but not proven.
    CardOnDisk card;
    fillCard(card);
    const fs::path staged = card.stagedDCIM();
    fs::create_directories(staged.parent_path());
    // "-a" keeps the modification times, as the quick check of the next copy needs. The slash at
    // the end of the source copies what is in DCIM and not the folder itself into the staged one.
    const ProcessResult copied =
        ProcessRunner::run("/usr/bin/rsync", {"-a", card.dcim().string() + "/", staged.string()}, 60);
    ASSERT_EQ(copied.status, 0) << copied.stderrText;
    const fs::path clip = staged / "100MEDIA" / "DJI_0002.JPG";
    const auto time = fs::last_write_time(clip);
    std::string stamped = readFile(clip);
    // Twelve bytes replace twelve, so the size stays 92,160, and the time is put back below. By
    // size and time this file passes for the card's, which is why the whole copy has to go.
    stamped.replace(100, 12, "STAMPED-TAGS");
    test::writeFile(clip, stamped);
    fs::last_write_time(clip, time);
    test::writeFile(staged.parent_path() / Pass12::stampedUnprovenMarker("DCIM"), "");

    auto session = card.session();
    const Pass12Result r = Pass12::transferPasses12(*session, card.dcim());
    ASSERT_TRUE(r.ready());
    // Its proof was cut short: it is not said to differ from the card.
    EXPECT_TRUE(card.logged(*session, "PASS 1/2 ⚠  DCIM/ copy left by a prior session was not finished being proven "
                                      "— discarding it and copying again."));
    EXPECT_FALSE(card.logged(*session, "PASS 1/2 ⚠  DCIM/ copy left by a prior session differs from the card — "
                                       "discarding it and copying again."));
    // The changed JPEG would show here if the old copy had been completed instead of replaced.
    EXPECT_TRUE(test::sameTree(card.dcim(), staged));
    EXPECT_FALSE(fs::exists(staged.parent_path() / Pass12::stampedUnprovenMarker("DCIM")));
}

TEST(Pass12, ANoteOfTheDifferingFilesThatCannotBeWrittenIsToldInTheLog) {
    // Sets up the same changed byte as the flipped-byte test above, then makes it impossible to
    // write the note about it.
    CardOnDisk card;
    fillCard(card);
    ASSERT_TRUE(Pass12::transferPasses12(*card.session(), card.dcim()).ready());
    const fs::path staging = card.stagingRoot() / "SD128_AVA" / "20240305";
    fs::remove(staging / ".DCIM.pass2-verified.json");
    const fs::path clip = staging / "DCIM" / "100MEDIA" / "DJI_0001.MP4";
    struct stat before {};
    ASSERT_EQ(::stat(clip.c_str(), &before), 0);
    std::string bytes = readFile(clip);
    bytes[4321] ^= 0x40;
    test::writeFile(clip, bytes);
    struct utimbuf times {before.st_atime, before.st_mtime};
    ASSERT_EQ(::utime(clip.c_str(), &times), 0);
    // A folder that is not empty holds the note's name: nothing can be
    // renamed over it, not even by root.
    test::writeFile(staging / ".DCIM.pass2-mismatch.json" / "keep", "x");

    auto session = card.session();
    // The run fails because of the mismatch, with its usual line. The note that cannot be written
    // adds a warning and hides nothing of that.
    EXPECT_TRUE(Pass12::transferPasses12(*session, card.dcim()).failed());
    EXPECT_TRUE(card.logged(*session, "PASS 2 ✗ — local mismatch: 1 unmatched file(s) in DCIM"));
    // The text ends at the opening bracket because the reason behind it comes from the system and
    // may vary.
    EXPECT_TRUE(card.logged(*session, "Warning: could not note the differing files of DCIM for the next copy ("));
}

TEST(Pass12, TheSameCardAgainTheSameDayResumesWithoutCopying) {
    CardOnDisk card;
    fillCard(card);
    const Pass12Result first = Pass12::transferPasses12(*card.session(), card.dcim());
    ASSERT_TRUE(first.ready());
    // Leaves just the events of the second run to be compared below.
    card.clearEvents();

    auto session = card.session();
    const Pass12Result again = Pass12::transferPasses12(*session, card.dcim());
    ASSERT_TRUE(again.ready());
    EXPECT_EQ(again.ready()->staging, first.ready()->staging);
    EXPECT_EQ(again.ready()->localDCIM, first.ready()->localDCIM);
    EXPECT_EQ(again.ready()->fingerprint, first.ready()->fingerprint);
    // The copy was worked on once proved: it is taken up by its proof
    // records, the card read again (with progress) to agree with them.
    EXPECT_EQ(card.logLines(*session),
              (std::vector<std::string>{"Checking transfer ledger for DCIM/…",
                                        "PASS 1/2 ⏭  DCIM/ already copied and verified in a prior session — the card "
                                        "read again agrees with the copy's proof records; resuming without re-copying "
                                        "from the card."}));
    std::vector<std::string> events = card.eventNames();
    // How many progress events the reading of the card posts is not fixed, so they are taken out
    // before the exact comparison. The two left have no matching start events, as neither pass was
    // started.
    std::erase(events, "pass2Progress");
    EXPECT_EQ(events, (std::vector<std::string>{"pass1Done", "pass2Done"}));
    const auto p1 = card.records(*session, "pass1_complete");
    const auto p2 = card.records(*session, "pass2_complete");
    ASSERT_EQ(p1.size(), 1u);
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(p1[0].getString("outcome"), "resumed");
    EXPECT_EQ(p2[0].getString("outcome"), "resumed");
    EXPECT_EQ(p2[0].getInt("delta"), 0);
    // The steps on the copy are not run a second time, so no lanes are found in this run.
    EXPECT_TRUE(again.ready()->found.laneFiles.empty());
}

// A run stopped while it checks a copy an earlier run left against the card
// has proven nothing either way: the copy is kept, not said to differ from
// the card, and the next run takes it up.
TEST(Pass12, AStopWhileACopyLeftEarlierIsCheckedKeepsIt) {
    // The earlier copy is tried in two states: transferPasses12 runs the steps and leaves the
    // stamped marker, while copyAndProve stops after the proof and leaves none. The marker is
    // checked to make sure that the two rounds differ.
    for (const bool stamped : {true, false}) {
        SCOPED_TRACE(stamped ? "a stamped copy" : "a copy not yet worked on");
        CardOnDisk card;
        fillCard(card);
        const Pass12Result first = stamped ? Pass12::transferPasses12(*card.session(), card.dcim())
                                           : Pass12::copyAndProve(*card.session(), card.dcim());
        ASSERT_TRUE(first.ready());
        const fs::path staging = first.ready()->staging;
        EXPECT_EQ(fs::exists(staging / VerifiedCopy::stampedMarker("DCIM")), stamped);

        auto stopping = card.session();
        // Cancelled before the transfer begins, so the stop does not depend on timing: the run
        // meets it before the card has been compared.
        stopping->cancel();
        EXPECT_TRUE(Pass12::transferPasses12(*stopping, card.dcim()).failed());
        EXPECT_TRUE(card.logged(*stopping, "PASS 1/2 ✗ — stopped before the copy of DCIM/ left by a prior session was "
                                           "checked against the card; it is kept for the next run."));
        EXPECT_FALSE(card.logged(*stopping, "differs from the card"));
        // The marker and the full tree must both survive, since the next session resumes from them
        // without copying.
        EXPECT_TRUE(fs::exists(staging / Pass2Marker::fileName("DCIM")));
        EXPECT_TRUE(test::sameTree(card.dcim(), staging / "DCIM"));

        auto again = card.session();
        ASSERT_TRUE(Pass12::transferPasses12(*again, card.dcim()).ready());
        EXPECT_TRUE(card.logged(*again, "PASS 1/2 ⏭  DCIM/ already copied and verified in a prior session"));
    }
}

TEST(Pass12, AFolderInTheTransferLedgerIsSkippedBeforeAnythingElse) {
    CardOnDisk card;
    fillCard(card);
    EngineSettings settings = card.settings();
    // Recorded under the same card name, folder and fingerprint that the run will look up. Any
    // other fingerprint would stand for other content.
    ASSERT_TRUE(settings.ledger.record("SD128_AVA", "DCIM", Fingerprint::dcim(card.dcim().string())));
    auto session = card.session(settings);
    EXPECT_TRUE(Pass12::transferPasses12(*session, card.dcim()).skipped());
    EXPECT_EQ(card.logLines(*session).back(),
              "SKIP ✓  DCIM/ fingerprint matches a previous successful transfer — skipping.  Delete "
              "transfer-ledger.json to force re-upload.");
    // No event and no staging folder: the ledger is asked before either pass touches anything.
    EXPECT_TRUE(card.eventNames().empty());
    EXPECT_FALSE(fs::exists(card.stagingRoot()));
}

// A card and settings with a file ledger, in which some clips are already listed as uploaded. The
// member order matters: `settings` is initialised from `card`, so `card` must be declared first.
class DuplicateClips : public ::testing::Test {
protected:
    CardOnDisk card;
    EngineSettings settings = card.settings();

    void SetUp() override { settings.fileLedger = FileLedger(card.root() / "transfer-files.json", "0a1b2c3d4e5f"); }

    // `count` clips already uploaded from another card, and two new ones.
    void clips(int count) {
        // Numbers from 1000 on keep the digits equal in count, so the names sort as text in the
        // order they were made. The log lists clips by name and the first is expected to be
        // OLD_1000.
        for (int i = 0; i < count; ++i) card.writeSized("100MEDIA/OLD_" + std::to_string(1000 + i) + ".MP4", 100 + i);
        // The scan comes before the two new files are written, so they are unknown to the ledger.
        // The card name and date given here come back in the log as "OTHER/20240301".
        ASSERT_TRUE(settings.fileLedger->record(settings.fileLedger->scan(card.dcim()), "OTHER", "20240301"));
        card.writeSized("101MEDIA/NEW_1.MP4", 5000);
        card.writeSized("101MEDIA/NEW_2.JPG", 6000);
    }

    // The result must be ready, as its staged folder is read without asking. Sorting by path makes
    // the list independent of the order in which the file system returns its entries.
    std::vector<std::string> stagedNames(const Pass12Result& r) const {
        std::vector<std::string> names;
        for (const auto& f : FileWalk::sortedByPath(FileWalk::regularFiles(r.ready()->localDCIM.string())))
            names.push_back(f.relativePath());
        return names;
    }
};

TEST_F(DuplicateClips, AreLeftOutOfBothPassesListedUpTo25AndRecordedInFull) {
    // One more than the log lists by name, so the line about the rest must appear with the number
    // 1.
    clips(26);
    auto session = card.session(settings);
    const Pass12Result r = Pass12::transferPasses12(*session, card.dcim());
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(stagedNames(r), (std::vector<std::string>{"101MEDIA/NEW_1.MP4", "101MEDIA/NEW_2.JPG"}));

    int listed = 0;
    // The comparison gives 0 or 1, so this counts the lines that begin with the text. The leading
    // spaces are part of it.
    for (const std::string& line : card.logLines(*session)) listed += line.rfind("  duplicate: ", 0) == 0;
    EXPECT_EQ(listed, 25);
    // The clips are 100 to 125 bytes long, 2,925 in all, which is told as 0.0 GB.
    EXPECT_TRUE(card.logged(*session, "DUPLICATE CLIPS ⚠ 26 clip(s), 0.0 GB, on this card were already uploaded — NOT "
                                      "uploading them again (Skip Duplicate Clips is ON)."));
    EXPECT_TRUE(card.logged(*session, "  duplicate: 100MEDIA/OLD_1000.MP4  (OTHER/20240301)"));
    EXPECT_TRUE(card.logged(*session, "  … and 1 more (all listed in the session JSON log)"));
    const auto record = card.records(*session, "duplicate_clips");
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].getInt("count"), 26);
    EXPECT_EQ(record[0].getString("action"), "skipped");
    // The cut at 25 is for the log alone: the record and the result hold all 26.
    EXPECT_EQ(record[0].get("files")->arrayValue()->size(), 26u);
    EXPECT_EQ(r.ready()->found.skippedDuplicates.size(), 26u);
    const auto verified = card.records(*session, "disk_verify");
    ASSERT_FALSE(verified.empty());
    // The two new files. The duplicates are left out of the check as well, or they would count as
    // missing from the copy.
    EXPECT_EQ(verified[0].getInt("files"), 2);
    EXPECT_TRUE(card.logged(*session, "PASS 2 ✓ — 0 deltas; copy verified"));
}

TEST_F(DuplicateClips, MoreThanAHundredGoThroughOneExclusionFileRemovedAfterwards) {
    // One more than goes into separate arguments, so the patterns take the way through a file.
    clips(101);
    // A temporary folder of its own, so that whatever the run leaves there can be seen.
    const fs::path temp = card.root() / "tmp";
    fs::create_directories(temp);
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the pointer from getenv may no longer hold after setenv.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", temp.c_str(), 1);
    auto session = card.session(settings);
    const Pass12Result r = Pass12::transferPasses12(*session, card.dcim());
    // Put back before the first ASSERT: a failing one leaves the function, and later tests would
    // go on with a temporary folder that no longer belongs to them.
    if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(stagedNames(r).size(), 2u);
    // No file is left; only this process's own scratch folder, which lasts
    // as long as the process.
    for (const auto& e : fs::recursive_directory_iterator(temp)) EXPECT_TRUE(e.is_directory()) << e.path();
    EXPECT_TRUE(card.logged(*session, "PASS 2 ✓ — 0 deltas; copy verified"));
}

TEST_F(DuplicateClips, WithSkippingSwitchedOffAreCopiedAgain) {
    clips(3);
    JSONFileStore prefs(card.root() / "prefs.json");
    settings.prefs = prefs;
    // Skipping is switched off by the JSON value false alone. The text "false" and the number 0
    // are not booleans and leave it on, so the list pairs each value with whether the clips are
    // skipped.
    for (const auto& [value, skipped] : std::vector<std::pair<JSONValue, bool>>{
             {JSONValue(false), false}, {JSONValue("false"), true}, {JSONValue(0), true}}) {
        JSONObject object;
        object.set("skip_duplicate_clips", value);
        ASSERT_TRUE(prefs.save(object));
        // Each round starts without a staged copy. Otherwise it would resume the one before, made
        // under a different setting.
        fs::remove_all(card.stagingRoot());
        auto session = card.session(settings);
        const Pass12Result r = Pass12::transferPasses12(*session, card.dcim());
        ASSERT_TRUE(r.ready());
        // Two new files are staged when the three duplicates are skipped, 3 + 2 = 5 when they are
        // not.
        EXPECT_EQ(stagedNames(r).size(), skipped ? 2u : 5u) << value.dumps();
        EXPECT_EQ(r.ready()->found.skippedDuplicates.empty(), !skipped);
        const auto duplicates = card.records(*session, "duplicate_clips");
        ASSERT_FALSE(duplicates.empty());
        EXPECT_EQ(duplicates[0].getString("action"),
                  std::string(skipped ? "skipped" : "uploaded_again"));
        EXPECT_EQ(card.logged(*session, "uploading them AGAIN (Skip Duplicate Clips is OFF)."), !skipped);
    }
}

TEST_F(DuplicateClips, ACardOfNothingButDuplicatesSaysSo) {
    // Does not use clips(), which would add two new files. The run still ends ready, with nothing
    // staged to prove.
    for (int i = 0; i < 2; ++i) card.writeSized("100MEDIA/OLD_" + std::to_string(i) + ".MP4", 100);
    ASSERT_TRUE(settings.fileLedger->record(settings.fileLedger->scan(card.dcim()), "OTHER", "20240301"));
    auto session = card.session(settings);
    ASSERT_TRUE(Pass12::transferPasses12(*session, card.dcim()).ready());
    EXPECT_TRUE(card.logged(*session, "Every file on this card is a clip that was already uploaded — nothing new to transfer."));
}

TEST_F(DuplicateClips, ANameRsyncCannotMatchExactlyIsCopiedInstead) {
    card.writeSized("100MEDIA/back\\slash.MP4", 100);
    card.writeSized("100MEDIA/plain.MP4", 100);
    ASSERT_TRUE(settings.fileLedger->record(settings.fileLedger->scan(card.dcim()), "OTHER", "20240301"));
    auto session = card.session(settings);
    const Pass12Result r = Pass12::transferPasses12(*session, card.dcim());
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(stagedNames(r), (std::vector<std::string>{"100MEDIA/back\\slash.MP4"}));
    // Holds the duplicates that were really left out. The one with the backslash was recognised
    // too, but it is copied, so it must not be reported as skipped.
    EXPECT_EQ(r.ready()->found.skippedDuplicates, (std::set<std::string>{"100MEDIA/plain.MP4"}));
    EXPECT_TRUE(card.logged(*session, "  1 of them will be copied all the same"));
    EXPECT_TRUE(card.logged(*session, "PASS 2 ✓ — 0 deltas; copy verified"));
}

TEST(Pass12Exclusions, AHundredPatternsAreArgumentsAndMoreOneFileOfLines) {
    test::TempFolder tmp;
    std::vector<std::string> paths;
    // 101 paths, so the first hundred and the whole list fall on either side of the limit. Number
    // 7 has pattern signs in its name to show the escaping both ways.
    for (int i = 0; i < 101; ++i) paths.push_back("100MEDIA/C" + std::to_string(i) + (i == 7 ? "[1]*.MP4" : ".MP4"));

    const auto hundred = Pass12::buildExclusions("DCIM", std::vector<std::string>(paths.begin(), paths.begin() + 100), tmp.path());
    ASSERT_EQ(hundred.arguments.size(), 100u);
    // The path is anchored at the folder's name with a leading slash, so the pattern cannot match
    // deeper down. "[" and "*" get a backslash and "]" stays as it is: C7[1]*.MP4 becomes
    // C7\[1]\*.MP4.
    EXPECT_EQ(hundred.arguments[7], "--exclude=/DCIM/100MEDIA/C7\\[1]\\*.MP4");
    EXPECT_FALSE(hundred.file);

    const auto many = Pass12::buildExclusions("DCIM", paths, tmp.path());
    ASSERT_TRUE(many.file);
    EXPECT_EQ(many.file->parent_path(), tmp.path());
    const std::string name = many.file->filename().string();
    EXPECT_EQ(name.rfind("ferrow-exclude-", 0), 0u);
    EXPECT_EQ(name.size(), std::string("ferrow-exclude-").size() + 36 + 4);
    // A single argument stands for all the patterns. The file holds one per line with the same
    // anchoring and escaping, without the "--exclude=" in front.
    EXPECT_EQ(many.arguments, (std::vector<std::string>{"--exclude-from=" + many.file->string()}));
    const auto lines = UnicodeText::splitLines(readFile(*many.file));
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines[0], "/DCIM/100MEDIA/C0.MP4");
    EXPECT_EQ(lines[7], "/DCIM/100MEDIA/C7\\[1]\\*.MP4");

    // The file cannot be written: one argument per clip.
    test::writeFile(tmp / "not-a-folder", "");
    // An empty file stands where the folder should be, so nothing can be created under it. The
    // patterns then all go on the command line, although there are more than a hundred, and no
    // clip is lost from the exclusions.
    const auto fallback = Pass12::buildExclusions("DCIM", paths, tmp / "not-a-folder");
    EXPECT_EQ(fallback.arguments.size(), 101u);
    EXPECT_FALSE(fallback.file);

    // A line break in a name rules it out, as a pattern has to fit on one line of the file. A
    // backslash rules it out when the name has no wildcard, since rsync treats a backslash as an
    // escape just in patterns that have one: "back\slash.MP4" is refused and "back\slash*.MP4" is
    // accepted. A closing bracket alone does no harm.
    const std::vector<std::pair<std::string, bool>> cases{
        {"a/plain.MP4", true},  {"a/back\\slash.MP4", false}, {"a/back\\slash*.MP4", true},
        {"a/cr\r.MP4", false},  {"a/nl\n.MP4", false},        {"a/close].MP4", true},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(Pass12::canExclude(path), ok) << path;
}

TEST(Pass12, WithTheCopyCheckOffNothingIsMarkedAndThePass1LineIsShort) {
    CardOnDisk card;
    fillCard(card);
    EngineSettings settings = card.settings();
    settings.verifyCopy = false;
    auto session = card.session(settings);
    ASSERT_TRUE(Pass12::transferPasses12(*session, card.dcim()).ready());
    bool shortLine = false;
    // The line must end with the bracket, with nothing added behind it. back() is reached after
    // the beginning has matched, so the line is not empty there.
    for (const std::string& line : card.logLines(*session))
        shortLine = shortLine || (line.rfind("PASS 1 ✓ — copy to this computer complete  (", 0) == 0 && line.back() == ')');
    EXPECT_TRUE(shortLine);
    EXPECT_TRUE(card.logged(*session, "PASS 2 ⏭ — skipped for DCIM/  (the copy check is switched off in Settings ▸ Advanced)"));
    const auto p2 = card.records(*session, "pass2_complete");
    ASSERT_EQ(p2.size(), 1u);
    // The reason tells this skip, chosen in the settings, from other ways PASS 2 may be left out.
    EXPECT_EQ(p2[0].getString("reason"), "pilot_setting");
    EXPECT_FALSE(fs::exists(card.stagingRoot() / "SD128_AVA" / "20240305" / ".DCIM.pass2-verified.json"));
}

// A stills card whose PASS 2 is switched off was never proved: a later run
// must copy it again rather than resume it as verified.
TEST(Pass12, StillsSkipLeavesNoMarkerSoTheNextRunCopiesAgain) {
    CardOnDisk card;
    fillCard(card);
    EngineSettings settings = card.settings();
    // Takes effect for the photographer lane alone: the second session below has the same settings
    // in the pilot lane and does run PASS 2.
    settings.skipPass2Photographer = true;
    auto photographer = card.session(settings, "photographer");
    ASSERT_TRUE(Pass12::transferPasses12(*photographer, card.dcim()).ready());
    EXPECT_TRUE(card.logged(*photographer, "PASS 2 ⏭ — skipped for DCIM/  (stills verification disabled in preferences)"));
    EXPECT_TRUE(hasEvent(card.events(), EngineEvent::Pass2Skipped{}));
    EXPECT_FALSE(fs::exists(card.stagingRoot() / "SD128_AVA" / "20240305" / ".DCIM.pass2-verified.json"));
    const auto pass2 = card.records(*photographer, "pass2_complete");
    ASSERT_FALSE(pass2.empty());
    EXPECT_EQ(pass2[0].getString("outcome"), "skipped");

    card.clearEvents();
    auto pilot = card.session(settings, "pilot");  // the switch is for stills cards only
    ASSERT_TRUE(Pass12::transferPasses12(*pilot, card.dcim()).ready());
    const auto names = card.eventNames();
    // The first run's copy is still in the staging folder. That PASS 1 starts shows it was not
    // taken up as verified; the marker appears with this second run.
    EXPECT_NE(indexOf(names, "pass1Start"), names.size());
    EXPECT_TRUE(card.logged(*pilot, "PASS 2 ✓ — 0 deltas; copy verified"));
    EXPECT_TRUE(fs::exists(card.stagingRoot() / "SD128_AVA" / "20240305" / ".DCIM.pass2-verified.json"));
}

TEST(Pass12, WithoutTheDiskReReadTheChecksumRunAloneVerifies) {
    CardOnDisk card;
    fillCard(card);
    EngineSettings settings = card.settings();
    // Leaves out the reading of both sides from disk. The copy is then proven by the checksum
    // comparison, and neither the record of the disk check nor any status event is produced.
    settings.strictDiskVerify = false;
    auto session = card.session(settings);
    ASSERT_TRUE(Pass12::transferPasses12(*session, card.dcim()).ready());
    EXPECT_TRUE(card.records(*session, "disk_verify").empty());
    EXPECT_TRUE(card.logged(*session, "PASS 2 ✓ — 0 deltas; copy verified"));
    for (const EngineEvent& e : card.events()) EXPECT_FALSE(e.is<EngineEvent::Status>());
}

// A cache on a file system that keeps every page in memory (ramfs) cannot
// be read past the page cache: the copy is still proved, and the log says
// how it was read.
TEST(Pass12, ACacheThatCannotBypassThePageCacheIsSaidSoInTheLog) {
    CardOnDisk card;
    fillCard(card);
    const fs::path ram = card.root() / "ram";
    // Declared after the card and before the session, so at the end the session goes first, then
    // the mount, and the card's folder last.
    test::TmpfsMount ramfs(ram.string(), "", "ramfs");
    if (!ramfs.mounted()) SKIP_OUTSIDE_CI() << "cannot mount ramfs here: " << ramfs.error();
    EngineSettings settings = card.settings();
    settings.stagingRoot = ram / "staging";
    // Gives a fixed 1 GiB in place of the real figure, which would be zero here and leave no room
    // for the copy.
    settings.freeBytesProbe = [](const fs::path&) { return std::uint64_t{1} << 30; };  // ramfs reports no space
    auto session = card.session(settings);
    ASSERT_TRUE(Pass12::transferPasses12(*session, card.dcim()).ready());
    // (The empty file has nothing to cache.)
    EXPECT_TRUE(card.logged(*session, "    cache bypass ⚠ — 3 staged file(s) could neither be read past the system "
                                      "cache nor dropped from it on this drive; they were re-read through the cache."));
    EXPECT_TRUE(card.logged(*session, "PASS 2 ✓ — 0 deltas; copy verified"));
}

TEST(Pass12, ACopyThatCannotRunFailsTheFolderAndIsRecorded) {
    CardOnDisk card;
    fillCard(card);
    EngineSettings settings = card.settings();
    // No such program exists, so the copy cannot even start. It is handled like a copy that
    // failed: the result, the log, the record and the card's health all say so, and Pass1Done is
    // still posted, so whoever follows the events sees the pass end.
    settings.rsync = (card.root() / "no-rsync-here").string();
    auto session = card.session(settings);
    EXPECT_TRUE(Pass12::transferPasses12(*session, card.dcim()).failed());
    EXPECT_TRUE(card.logged(*session, "PASS 1 ✗ — copy to this computer failed for DCIM"));
    const auto pass1 = card.records(*session, "pass1_complete");
    ASSERT_FALSE(pass1.empty());
    EXPECT_EQ(pass1[0].getString("outcome"), "fail");
    EXPECT_TRUE(hasEvent(card.events(), EngineEvent::Pass1Done{}));
    EXPECT_TRUE(fs::exists(card.root() / "card-health.json"));
}

// rsync 3.2.7 writes names into its log file raw; this stands in for it,
// writing such records before it runs rsync. Its log reaches the run's
// ".log" between the PASS 1 lines, escaped, a name's line break joined, and
// through no FIFO that stays; where no FIFO can be made rsync writes the
// ".log" itself and the copy goes on.
TEST(Pass12, RsyncsLogReachesTheRunsLogEscaped) {
    struct Case {
        std::string name;
        bool fifo;
    };
    for (const Case& c : std::vector<Case>{{"through a FIFO", true}, {"no FIFO can be made", false}}) {
        SCOPED_TRACE(c.name);
        CardOnDisk card;
        card.writeSized("100MEDIA/DJI_0001.MP4", 5000);
        EngineSettings settings = card.settings();
        // Finds the log's path among rsync's arguments and writes two records there first: one
        // with a bell byte (octal 007) in the name, one with a line break inside it. It then
        // becomes the real rsync, which adds its own record for the clip.
        const fs::path fake = card.write("bin/rsync-3.2.7",
                                         "#!/bin/sh\n"
                                         "for a in \"$@\"; do case \"$a\" in --log-file=*) log=\"${a#--log-file=}\";; esac; done\n"
                                         "printf '2026/12/17 16:13:47 [7] cL+++++++++ DCIM/100MEDIA/bell\\007.MP4 -> "
                                         "DJI_0001.MP4\\n2026/12/17 16:13:47 [7] >f+++++++++ DCIM/100MEDIA/two\\n"
                                         "lines.MP4\\n' >> \"$log\"\n"
                                         "exec " + settings.rsync + " \"$@\"\n");
        fs::permissions(fake, fs::perms::owner_all);
        // Set after the script has been put together from the old value. The other way round the
        // script would call itself.
        settings.rsync = fake.string();
        const fs::path temp = card.root() / "tmp";
        fs::create_directories(temp);
        // A TMPDIR that does not exist makes the FIFO impossible. The variable is set for this
        // round alone, as the object ends with it.
        const test::ScopedVariables tmpdir({{"TMPDIR", (c.fifo ? temp : card.root() / "missing").string()}});
        auto session = card.session(settings);
        ASSERT_TRUE(Pass12::transferPasses12(*session, card.dcim()).ready());
        // The FIFO is gone; this process's own scratch folder lasts as long
        // as the process.
        for (const auto& e : fs::recursive_directory_iterator(temp)) EXPECT_TRUE(e.is_directory()) << e.path();

        // Cut from the line that opens PASS 1 to the one that closes it, so a record that arrived
        // too late would be missing here.
        const std::string log = readFile(session->logFile());
        const std::size_t start = log.find("PASS 1 \u25b6");
        const std::size_t end = log.find("PASS 1 \u2713");
        ASSERT_NE(start, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        const std::string pass1 = log.substr(start, end - start);
        EXPECT_NE(pass1.find("] >f+++++++++ DCIM/100MEDIA/DJI_0001.MP4\n"), std::string::npos) << pass1;
        // Without the FIFO rsync writes to the log directly and its bytes stay as they are, so the
        // escaping below holds just for the other round.
        if (!c.fifo) continue;
        // The bell byte has become the four characters \x07 and the line break the two characters
        // \n, so each record is one line again.
        EXPECT_NE(pass1.find("\n2026/12/17 16:13:47 [7] cL+++++++++ DCIM/100MEDIA/bell\\x07.MP4 -> DJI_0001.MP4\n"
                             "2026/12/17 16:13:47 [7] >f+++++++++ DCIM/100MEDIA/two\\nlines.MP4\n"),
                  std::string::npos)
            << pass1;
        // Looks through the whole log and not only the PASS 1 part: the raw bell must be nowhere,
        // and no line may begin with the second half of the broken name.
        EXPECT_EQ(log.find('\a'), std::string::npos);
        EXPECT_EQ(log.find("\nlines.MP4"), std::string::npos);
    }
}

// A card too small to time, copied for the first time: nothing was resumed.
TEST(Pass12, AFirstCopyTooSmallToTimeIsNotCalledResumed) {
    CardOnDisk card;
    card.writeSized("100MEDIA/DJI_0001.JPG", 90 * 1024);
    auto session = card.session();
    ASSERT_TRUE(Pass12::transferPasses12(*session, card.dcim()).ready());
    // 90 * 1024 = 92,160 bytes, told as 0.1 MB. No speed is given here either, as with a resumed
    // copy, so the record must keep the two cases apart by its "resumed" value.
    EXPECT_TRUE(card.logged(*session, "PASS 1 ✓ — copy to this computer complete  (0.1 MB, too little to measure the speed)"));
    const auto p1 = card.records(*session, "pass1_complete");
    ASSERT_EQ(p1.size(), 1u);
    EXPECT_EQ(p1[0].getBool("resumed"), false);
}

TEST(Pass12, AnInterruptedCopyIsCompletedWithoutASpeed) {
    CardOnDisk card;
    fillCard(card);
    // One byte, the single file that is missing from the staged copy below.
    card.write("100MEDIA/LATE.TXT", "x");
    const fs::path staged = card.stagedDCIM();
    fs::create_directories(staged.parent_path());
    // An earlier run copied everything but the last file.
    fs::copy(card.dcim(), staged, fs::copy_options::recursive);
    fs::remove(staged / "100MEDIA" / "LATE.TXT");
    // fs::copy gives the files new times, and rsync would take them for changed. Each staged file
    // gets the card's time back; for LATE.TXT, which is not staged, the call has nothing to
    // change.
    for (const auto& f : FileWalk::regularFiles(card.dcim().string())) {
        struct stat st {};
        ::stat(f.path().c_str(), &st);
        struct utimbuf times {st.st_atime, st.st_mtime};
        ::utime((staged / f.relativePath()).c_str(), &times);
    }
    auto session = card.session();
    ASSERT_TRUE(Pass12::transferPasses12(*session, card.dcim()).ready());
    EXPECT_TRUE(card.logged(*session, "PASS 1 ✓ — copy to this computer complete  (resumed — 0 MB moved this run, speed not recorded)"));
    const auto p1 = card.records(*session, "pass1_complete");
    ASSERT_FALSE(p1.empty());
    EXPECT_EQ(p1[0].getBool("resumed"), true);
    // Just the byte of LATE.TXT crossed over, which the log rounds to 0 MB. A speed worked out
    // from it would mean nothing, so the record has no such key at all.
    EXPECT_EQ(p1[0].getInt("moved_bytes"), 1);
    EXPECT_FALSE(p1[0].contains("speed_mbps"));
}

TEST(Pass2Verify, TimeLimitIs45SecondsPerGiBAndAtLeastHalfAnHour) {
    constexpr std::uint64_t GiB = 1ULL << 30;
    // Bytes, seconds, minutes. 40 GiB * 45 s = 1,800 s just meets the lower limit, and one byte
    // more adds nothing because the result is rounded down. 41 * 45 = 1,845 s is 30.75 minutes,
    // cut to 30; 100 * 45 = 4,500 s is 75.
    const std::vector<std::tuple<std::uint64_t, std::int64_t, std::int64_t>> cases{
        {0, 1800, 30},           {10 * GiB, 1800, 30},  {40 * GiB, 1800, 30},
        {40 * GiB + 1, 1800, 30}, {41 * GiB, 1845, 30}, {100 * GiB, 4500, 75},
    };
    for (const auto& [bytes, seconds, minutes] : cases) {
        EXPECT_EQ(Pass2Verify::timeLimit(bytes).seconds, seconds) << bytes;
        EXPECT_EQ(Pass2Verify::timeLimit(bytes).minutes, minutes) << bytes;
    }
    // Multiplying this size by 45 directly would overflow 64 bits. The limit must still come out
    // positive.
    EXPECT_GT(Pass2Verify::timeLimit(UINT64_MAX).seconds, 0);
}

// The disk check's line tells what each side read now, from where, and how
// fast: MB below 0.1 GB, no rate for a time too short to tell, and no
// re-read from the SSD claimed when every file was proven while the copy
// went on.
TEST(Pass2Verify, TheDiskCheckLineTellsWhatEachSideReadAndFromWhere) {
    // The first seven members are the figures of a finished comparison, copied below into a
    // DiskVerify::Comparison; the last is the line they must give. No disk is read.
    struct Case {
        int files;
        std::uint64_t stagedBytes;
        double stagedSeconds;
        int cardReads;
        std::uint64_t cardBytes;
        double cardSeconds;
        int provenEarlier;
        const char* line;
    };
    // Sizes are decimal: 99,000,000 bytes are still told in MB, 100,000,000 as 0.1 GB. Rates come
    // from the exact figures: 26.4 MB in 0.3 s is 88 MB/s, 1.1 GB in 0.5 s is 2.2 GB/s, and 99 MB
    // in 2.0 s is 49.5, shown as 50 MB/s.
    for (const Case& c : {
             // Times of 3.0 s and less keep one decimal, 12.3 s and 22.0 s lose it, and 0.001 s
             // becomes "under 0.1 s" with no rate. In the fourth case all nine files were proven
             // earlier, so none is said to be re-read; in the fifth just five of nine were, and
             // the bytes read now are told as usual.
             Case{12, 26'400'000, 0.3, 12, 26'400'000, 1.2, 0,
                  "  disk check ✓ — 12 files, 26.4 MB re-read from the SSD in 0.3 s (88 MB/s), 26.4 MB read again "
                  "from the card in 1.2 s"},
             Case{4, 1'100'000'000, 0.5, 4, 1'100'000'000, 22.0, 0,
                  "  disk check ✓ — 4 files, 1.1 GB re-read from the SSD in 0.5 s (2.2 GB/s), 1.1 GB read again "
                  "from the card in 22 s"},
             Case{3, 2'000, 0.001, 3, 2'000, 0.002, 0,
                  "  disk check ✓ — 3 files, 2 kB re-read from the SSD in under 0.1 s, 2 kB read again from the "
                  "card in under 0.1 s"},
             Case{9, 0, 0, 9, 1'100'000'000, 12.3, 9,
                  "  disk check ✓ — 9 files, none re-read from the SSD now (every one was re-read while the copy "
                  "went on), 1.1 GB read again from the card in 12 s"},
             Case{9, 99'000'000, 2.0, 9, 260'000'000, 3.0, 5,
                  "  disk check ✓ — 9 files, 99.0 MB re-read from the SSD in 2.0 s (50 MB/s), 0.3 GB read again "
                  "from the card in 3.0 s"},
             Case{2, 100'000'000, 1.0, 0, 0, 0, 0,
                  "  disk check ✓ — 2 files, 0.1 GB re-read from the SSD in 1.0 s (0.1 GB/s), none read again "
                  "from the card"},
         }) {
        DiskVerify::Comparison result;
        result.files = c.files;
        result.stagedReadBytes = c.stagedBytes;
        result.stagedReadWallSeconds = c.stagedSeconds;
        result.cardReads = c.cardReads;
        result.cardReadBytes = c.cardBytes;
        result.cardReadWallSeconds = c.cardSeconds;
        result.provenEarlier = c.provenEarlier;
        EXPECT_EQ(Pass2Verify::diskCheckLine(result), c.line);
    }
}

TEST(VerifiedCopy, ComboTextsOfTheCameraSettingsReport) {
    using namespace AvataSettings;
    // Known settings get their short name, unknown ones the text found in the clip. A size of 0 by
    // 0 becomes "unknown size", the flag for subtitles 0 or 1, and the count goes last. The third
    // member of a Row does not appear in the text.
    const std::vector<std::pair<Row, std::string>> cases{
        {Row{Combo{EIS{EIS::Kind::rockSteady, ""}, FOV{FOV::Kind::normal, ""}, 3840, 2160, "50", false}, 12, "a"},
         "EIS:RS;FOV:Normal;3840×2160@50;srt=0;n=12"},
        {Row{Combo{EIS{EIS::Kind::off, ""}, FOV{FOV::Kind::max, ""}, 2688, 1512, "100", true}, 3, "b"},
         "EIS:OFF;FOV:MAX;2688×1512@100;srt=1;n=3"},
        {Row{Combo{EIS{EIS::Kind::unknown, "Weird"}, FOV{FOV::Kind::unknown, "Wide?"}, 0, 0, "?", false}, 1, "c"},
         "EIS:Weird;FOV:Wide?;unknown size@?;srt=0;n=1"},
        {Row{Combo{EIS{EIS::Kind::horizonSteady, ""}, FOV{FOV::Kind::linear, ""}, 1920, 1080, "30", false}, 2, "d"},
         "EIS:HS;FOV:Linear;1920×1080@30;srt=0;n=2"},
    };
    for (const auto& [row, text] : cases) EXPECT_EQ(VerifiedCopy::comboText(row), text);
}

TEST(VerifiedCopy, RoutingOffLeavesNoRoutingTrace) {
    CardOnDisk card;
    fillCard(card);
    EngineSettings settings = card.settings();
    settings.perFileRouting = false;
    auto session = card.session(settings);
    const Pass12Result r = Pass12::transferPasses12(*session, card.dcim());
    ASSERT_TRUE(r.ready());
    EXPECT_FALSE(card.logged(*session, "ROUTING"));
    EXPECT_TRUE(card.records(*session, "file_routing").empty());
    // An index equal to the number of events means that none was posted. Log, records, events and
    // result must all be free of routing.
    EXPECT_EQ(indexOf(card.eventNames(), "routing"), card.eventNames().size());
    EXPECT_TRUE(r.ready()->found.laneFiles.empty());
}

TEST(VerifiedCopy, FilesOfDevicesOfTwoLanesSplitTheFolder) {
    test::fixTimeZone();
    CardOnDisk card;
    test::makeJPEG((card.dcim() / "100MEDIA" / "A.JPG").string());
    test::makeJPEG((card.dcim() / "100MEDIA" / "B.JPG").string());
    test::makeJPEG((card.dcim() / "100MEDIA" / "C.JPG").string());
    // The devices and not the session decide the lanes: the two Avata 2 stills go to fpv and the
    // Pocket 3 still to photographer. The session's own lane, pilot, gets no file and is recorded
    // as the default.
    test::exifWrite((card.dcim() / "100MEDIA" / "A.JPG").string(), {"-Make=DJI", "-Model=Avata 2"});
    test::exifWrite((card.dcim() / "100MEDIA" / "B.JPG").string(), {"-Make=DJI", "-Model=Osmo Pocket 3"});
    test::exifWrite((card.dcim() / "100MEDIA" / "C.JPG").string(), {"-Make=DJI", "-Model=Avata 2"});
    EngineSettings settings = card.settings();
    settings.exiftool = test::kExifTool;
    auto session = card.session(settings, "pilot");
    const Pass12Result r = Pass12::transferPasses12(*session, card.dcim());
    ASSERT_TRUE(r.ready());
    const FolderFindings& found = r.ready()->found;
    EXPECT_TRUE(card.logged(*session, "ROUTING ▶ DCIM splits across 2 lanes: 'fpv': 2, 'photographer': 1"));
    EXPECT_FALSE(card.logged(*session, "Identity stamping skipped"));
    EXPECT_EQ(found.fileIdentities.size(), 3u);
    // Counts lanes and not files: three files were identified, spread over two lanes.
    EXPECT_EQ(found.laneFiles.size(), 2u);
    EXPECT_TRUE(hasEvent(card.events(), EngineEvent::Routing{2, false}));
    const auto routing = card.records(*session, "file_routing");
    ASSERT_EQ(routing.size(), 1u);
    EXPECT_EQ(routing[0].getInt("files"), 3);
    EXPECT_EQ(routing[0].getString("default_lane"), "pilot");
    EXPECT_EQ(routing[0].getBool("split"), true);
    EXPECT_EQ(routing[0].getObject("by_lane")->keys(), (std::vector<std::string>{"fpv", "photographer"}));
}

TEST(VerifiedCopy, AvataClipsOfTheCopyAreReportedByTheirCameraSettings) {
    CardOnDisk card;
    // Makes a clip of 0.2 s at 320 by 240 and 30 frames per second, then tags it the way the
    // report expects. The tags come after ffmpeg, which would write the file anew. The lambda
    // returns nothing because ASSERT_EQ needs a function without a return value.
    const auto clip = [&](const std::string& name, const std::string& comment) {
        std::filesystem::create_directories(card.dcim() / "100MEDIA");
        const std::string path = (card.dcim() / "100MEDIA" / name).string();
        const auto made = ProcessRunner::run(test::kFFmpeg,
                                             {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=30",
                                              "-t", "0.2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", path},
                                             60);
        ASSERT_EQ(made.status, 0) << made.stderrText;
        test::exifWrite(path, {"-Comment=" + comment, "-Encoder=DJI Avata2"});
    };
    // One clip without stabilization and one with: the first counts as ready for Gyroflow, the
    // second gets a line of its own with its settings and its name as the example.
    clip("DJI_0001.MP4", "EIS:OFF;FOV:Normal");
    clip("DJI_0002.MP4", "EIS:RS;FOV:Normal");
    EngineSettings settings = card.settings();
    settings.exiftool = test::kExifTool;
    auto session = card.session(settings, "fpv");
    const Pass12Result r = Pass12::transferPasses12(*session, card.dcim());
    ASSERT_TRUE(r.ready());
    EXPECT_TRUE(card.logged(*session, "SETTINGS \u25b6 DJI Avata2: 2 clip(s), 1 with in-camera stabilization off "
                                      "(Gyroflow-ready)"));
    EXPECT_TRUE(card.logged(*session, "  1 \u00d7 DJI Avata2: EIS RS \u00b7 view Normal \u00b7 320\u00d7240 @ 30 fps "
                                      "\u00b7 subtitles no  (e.g. DJI_0002.MP4)"));
    ASSERT_TRUE(r.ready()->found.cameraSettings);
    EXPECT_EQ(r.ready()->found.cameraSettings->total(), 2);
    const auto records = card.records(*session, "avata_settings");
    ASSERT_EQ(records.size(), 1u);
    // Of the two clips in the total, the one with stabilization off.
    EXPECT_EQ(records[0].getInt("ready"), 1);
}

}  // namespace
}  // namespace ferrow

// The files an itemizing dry run would send, named as rsync prints them, its
// escapes of unprintable bytes undone; changes of folders and of attributes
// alone are no differences.
TEST(Pass2Verify, TheFilesADryRunWouldSendAreReadFromItsItemizedLines) {
    // One line of each kind: a file whose content would be sent (">f"), a folder whose time
    // differs, a new file, a file where just the mode differs (".f"), and a line of statistics.
    // The octal escapes \#303 and \#251 are the bytes C3 and A9, which together are "é" in UTF-8.
    // The space in that name must not end it.
    const std::string output =
        ">f.st...... DCIM/100MEDIA/DJI_0001.MP4\n"
        ".d..t...... DCIM/100MEDIA/\n"
        ">f+++++++++ DCIM/caf\\#303\\#251 x.MP4\n"
        ".f...p..... DCIM/mode.MP4\n"
        "Number of regular files transferred: 2\n";
    EXPECT_EQ(ferrow::Pass2Verify::differingFiles(output),
              (std::vector<std::string>{"DCIM/100MEDIA/DJI_0001.MP4", "DCIM/caf\u00e9 x.MP4"}));
}
