// The end of a card run: markers, pass 3 of every ready folder, the
// requested deletion, the deferred eject and the verdict.

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/run/CardRunUpload.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/CardWipe.hpp"
#include "foundation/ContentHash.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "core/engine/FakeServices.hpp"
#include "core/engine/UploadRig.hpp"
#include "stamping/Stamper.hpp"
#include "postprocess/AvataSettings.hpp"
#include "support/Eventually.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

// Stands in for the world around a run: its hooks count or note each call, so a test can assert on
// the numbers afterwards. The lambdas capture this, so a Harness must outlive the run that uses
// its hooks and must not be moved or copied in between. A test that needs different behaviour
// replaces a single member of the returned Hooks.
struct Harness {
    FakeServices services;
    int ejects = 0;
    int logUploads = 0;
    int drops = 0;
    std::vector<std::string> missions;
    bool readOnly = false;

    CardRunUpload::Hooks hooks() {
        CardRunUpload::Hooks h;
        // The comma expression counts the call and then returns true, so the run is told that the
        // eject worked.
        h.eject = [this] { return ++ejects, true; };
        // The flag is read when the run asks, not when the hooks are built, so a test may set
        // readOnly at any point before the run.
        h.isReadOnly = [this](const fs::path&) { return readOnly; };
        // Keeps just the folder's last path component and the title: a card folder DCIM with the
        // mission Roof is noted as "DCIM:Roof".
        h.embedMission = [this](const fs::path& dcim, const Stamper::Mission& m, const std::set<std::string>&) {
            missions.push_back(dcim.filename().string() + ":" + m.title);
        };
        h.pushRegistryDrops = [this] { ++drops; };
        h.uploadLog = [this] { ++logUploads; };
        // A fixed duration keeps the session record comparable as exact text; it appears there as
        // "elapsed_s": 42.
        h.elapsedSeconds = [] { return std::int64_t{42}; };
        return h;
    }
};

// Builds what the run needs to know of one staged folder. It dereferences rig.session to work out
// the destination, so the rig must be opened first. The findings are moved into a shared const
// object, so a test has to finish filling them in before it calls this; later changes to its own
// copy do not reach the target.
CardRunUpload::Target target(UploadRig& rig, const UploadRig::Staged& st, FolderFindings found = {}) {
    return {st.src, DestinationCheck::destination(*rig.session, st.src), st.staging, st.localDCIM, st.fingerprint,
            {}, {}, std::make_shared<const FolderFindings>(std::move(found))};
}

// Relative to rig.destRoot: where the fpv lane puts this card's folders. The markers lie directly
// in it and the DCIM folders one level below, so two DCIM folders of one card share a single pair
// of markers.
const fs::path kFolder = "FPV/pilot-7/CARD/20240501";

}  // namespace

// Two folders that route files to the same lanes must not produce the same marker twice. DCIM and
// DCIM2 each name fpv and pilot, four entries in total, yet two remain. The third folder routes
// nothing, so it falls back to the session's own lane, photographer, and keeps its parent path
// PRIVATE/M4ROOT.
TEST(CardRunUploadTest, MarkerListHoldsEachFolderAndLaneOnce) {
    UploadRig rig;
    rig.cardFile("DCIM/a.MP4", "a");
    rig.cardFile("PRIVATE/M4ROOT/DCIM/b.MP4", "b");
    rig.cardFile("DCIM2/c.MP4", "c");
    rig.open("photographer");
    const auto one = rig.stage("DCIM"), two = rig.stage("DCIM2"), three = rig.stage("PRIVATE/M4ROOT/DCIM");
    // Only the lane names matter to the expected list; the file names x and y appear nowhere in
    // it. The map iterates fpv before pilot, whatever the order written here.
    const std::map<std::string, std::vector<std::string>> lanes = {{"pilot", {"x"}}, {"fpv", {"y"}}};
    FolderFindings routed;
    routed.laneFiles = lanes;
    const auto list =
        CardRunUpload::markerTargets(*rig.session, {target(rig, one, routed), target(rig, two, routed), target(rig, three)});
    const std::string base = rig.localTarget().path("");
    // The comparison covers the order too: lanes stand in the order they are first met, folder by
    // folder, which is why Pilots comes before Photographs.
    EXPECT_EQ(list, (std::vector<UploadMarkers::MarkerTarget>{
                        {base + "/FPV/pilot-7/CARD/20240501/", "fpv"},
                        {base + "/Pilots/pilot-7/CARD/20240501/", "pilot"},
                        {base + "/Photographs/pilot-7/CARD/20240501/PRIVATE/M4ROOT/", "photographer"}}));

    // The catalog layout gets no markers: a staged folder that would have a marker folder in the
    // other layout gives an empty list here.
    UploadRig cat;
    cat.cardFile("DCIM/a.MP4", "a");
    auto s = cat.settings(cat.localTarget());
    s.layout = DestinationLayout::catalog;
    cat.open(std::move(s));
    EXPECT_TRUE(CardRunUpload::markerTargets(*cat.session, {target(cat, cat.stage())}).empty());
}

// Follows one card through the whole end of a run: uploading marker, upload, done marker, deletion
// from the card, eject, verdict. The later tests change one condition each and check what differs.
TEST(CardRunUploadTest, AHeldCardIsWipedOnceTheUploadIsProvenThenEjected) {
    UploadRig rig;
    rig.cardFile("DCIM/100MEDIA/a.MP4", "clip a");
    rig.cardFile("DCIM/100MEDIA/b.JPG", "still b");
    rig.open("fpv");
    const auto st = rig.stage();
    // The comma expression makes the folder before the file is written into it. The fork file is
    // there before the run starts, so its absence afterwards shows that the run tidied the
    // destination folder.
    test::writeFile((fs::create_directories(rig.destRoot / kFolder), rig.destRoot / kFolder / "._junk"), "fork");
    Harness run;
    CardRunUpload::Input in;
    in.stamping.mission = Stamper::Mission{"Roof", "", "", ""};
    in.dcimList = {st.src};
    in.targets = {target(rig, st)};
    // hold leaves the eject to this run, after the deletion; wipe asks for the folders to be
    // deleted from the card. Without hold, as in the next test, the outcome reports no eject.
    in.hold = in.wipe = true;
    const auto result = CardRunUpload::run(rig.session, run.services, in, run.hooks());

    // The fields of Success are, in order, ejected, allSkipped and the number of files without
    // stamps, which is left at its default here.
    EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::Success{true, false}));
    EXPECT_EQ(run.ejects, 1);
    EXPECT_FALSE(fs::exists(st.src));  // wiped
    EXPECT_EQ(readFile(rig.destRoot / kFolder / "DCIM/100MEDIA/a.MP4"), "clip a");
    // The uploading marker is not removed when the done marker is written: both remain, each
    // holding its own name.
    EXPECT_EQ(readFile(rig.destRoot / kFolder / ".ferrow.uploading"), "ferrow .ferrow.uploading\n");
    EXPECT_EQ(readFile(rig.destRoot / kFolder / ".ferrow.done"), "ferrow .ferrow.done\n");
    EXPECT_FALSE(fs::exists(rig.destRoot / kFolder / "._junk"));
    EXPECT_EQ(run.missions, (std::vector<std::string>{"DCIM:Roof"}));
    EXPECT_EQ(run.logUploads, 1);
    EXPECT_EQ(run.drops, 1);

    const auto log = rig.logText();
    // Gives the position of the first occurrence, so comparing two positions compares the order of
    // the steps. A text that is absent gives npos, the largest value, and therefore fails as the
    // left side of a less-than.
    const auto at = [&](const std::string& s) { return log.find(s); };
    EXPECT_LT(at("Writing sentinel .ferrow.uploading"), at("PASS 3 ✓"));
    EXPECT_LT(at("PASS 3 ✓"), at("Writing sentinel .ferrow.done"));
    // The order that protects the footage: nothing may leave the card before the upload is
    // confirmed and its done marker is being written.
    EXPECT_LT(at("Writing sentinel .ferrow.done"), at("Upload confirmed on Test Library — deleting DCIM from card…"));
    EXPECT_TRUE(contains(log, "✓ Deleted DCIM/ from CARD"));
    EXPECT_TRUE(contains(log, "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded."));
    EXPECT_TRUE(contains(log, "           ✓ Safe to format CARD in-camera."));
    // Other notifications may come earlier in a run, so the verdict is looked for as the last one.
    EXPECT_EQ(run.services.callsOf("notify").back(),
              "notify Ferrow Complete ✓ | CARD: all files verified — safe to format in-camera");
    EXPECT_EQ(run.services.callsOf("speak").back(),
              "speak Transfer of CARD complete and verified. Safe to format the card in camera.");

    const auto done = rig.records("session_complete");
    ASSERT_EQ(done.size(), 1u);
    // Compares the record from its outcome field to the end, so the fields before it are left open
    // while the names, values and order of the rest are pinned.
    EXPECT_EQ(done[0].dumps().substr(done[0].dumps().find("\"outcome\"")),
              R"("outcome": "success", "total_dcim": 1, "failures": 0, "skipped": 0, "elapsed_s": 42, "ejected": true, "unstamped": 0})");
}

// The run's logs go up while the folders it wrote to are tidied, not after.
TEST(CardRunUploadTest, TheLogsGoUpWhileTheFoldersAreTidied) {
    UploadRig rig;
    rig.cardFile("DCIM/100MEDIA/a.MP4", "clip a");
    rig.open("fpv");
    const auto st = rig.stage();
    const fs::path fork = rig.destRoot / kFolder / "._junk";
    test::writeFile((fs::create_directories(rig.destRoot / kFolder), fork), "fork");
    Harness run;
    CardRunUpload::Hooks hooks = run.hooks();
    bool tidiedMeanwhile = false;
    // The hook does not return until the fork file is gone or the wait runs out. If the run tidied
    // only after this hook came back, the file would still be there for the whole wait and the
    // flag would stay false. That makes the overlap itself testable, not just the end state.
    hooks.uploadLog = [&] { tidiedMeanwhile = eventually([&] { return !fs::exists(fork); }, 20); };
    CardRunUpload::Input in;
    in.dcimList = {st.src};
    in.targets = {target(rig, st)};
    const auto result = CardRunUpload::run(rig.session, run.services, in, hooks);

    EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::Success{false, false}));
    EXPECT_TRUE(tidiedMeanwhile);
    EXPECT_FALSE(fs::exists(fork));
}

// The folders' ledgers need nothing of the done markers: they are written
// while the markers go up. What the ledgers have to say is still told after
// the markers, and a ledger that could not be written still keeps the staged
// copy.
TEST(CardRunUploadTest, TheLedgersAreWrittenWhileTheDoneMarkersGoUp) {
    // Both cases run the same upload; only the ledger's path differs. The refused case shows that
    // the done marker does not depend on the ledger, while cleaning the staged copy does.
    for (const bool ledgerRefused : {false, true}) {
        SCOPED_TRACE(ledgerRefused ? "the ledger cannot be written" : "the ledger written");
        UploadRig rig;
        rig.cardFile("DCIM/100MEDIA/a.MP4", "clip a");
        const fs::path ledger = rig.support / "transfer-ledger.json";
        // A folder where the ledger goes cannot be replaced by a file.
        if (ledgerRefused) fs::create_directories(ledger / "x");
        // The done marker arrives only once the ledger holds the folder (or,
        // when it cannot, at once); it gives up after a while.
        const fs::path rclone = rig.root / "bin" / "rclone";
        fs::create_directories(rclone.parent_path());
        // A wrapper that passes each command on to the real rclone, but first holds back those
        // that mention .ferrow.done. It waits until the ledger path is a directory, which is the
        // refused case, or the ledger file contains CARD/DCIM. After 300 rounds of 0.1 s, about 30
        // seconds, it exits with 1. A run that wrote the ledger only after the markers would
        // therefore lose its done marker.
        writeExecutable(rclone, "#!/bin/sh\n"
                                "case \"$*\" in *.ferrow.done*)\n"
                                "  n=0\n"
                                "  until [ -d '" + ledger.string() + "' ] || grep -q 'CARD/DCIM' '" +
                                    ledger.string() + "' 2>/dev/null; do\n"
                                "    n=$((n+1)); [ $n -gt 300 ] && exit 1; sleep 0.1\n"
                                "  done;;\n"
                                "esac\n"
                                "exec /usr/bin/rclone \"$@\"\n");
        // The session must be opened with the wrapper as its rclone, so the script has to exist
        // and be executable by now.
        rig.open(rig.settings(RcloneRunner::localTarget(rclone.string(), rig.destRoot.string() + "/")));
        const auto st = rig.stage();
        Harness run;
        CardRunUpload::Input in;
        in.dcimList = {st.src};
        in.targets = {target(rig, st)};
        const auto result = CardRunUpload::run(rig.session, run.services, in, run.hooks());

        const std::string log = rig.logText();
        // With the ledger written, this file can exist only if the wrapper saw the folder in the
        // ledger while the marker was still waiting.
        EXPECT_EQ(readFile(rig.destRoot / kFolder / ".ferrow.done"), "ferrow .ferrow.done\n") << log;
        EXPECT_FALSE(contains(log, "An upload marker could not be written")) << log;
        if (!ledgerRefused) {
            EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::Success{false, false})) << log;
            // Asks a newly built settings object instead of the session's, so the answer does not
            // come from the state the run itself holds.
            EXPECT_TRUE(rig.settings(std::nullopt).ledger.isUploaded("CARD", "DCIM", st.fingerprint));
            EXPECT_FALSE(fs::exists(st.localDCIM)) << log;
            // The ledger was written earlier, but the lines that follow from it are held until the
            // markers have been announced.
            EXPECT_LT(log.find("Writing sentinel .ferrow.done"), log.find("Staging cleaned: "));
        } else {
            // Found once and kept, because the position is needed twice: to prove the line exists,
            // and to prove it comes after the marker's line.
            const std::size_t refused = log.find("Ledger ✗ — could not record DCIM in ");
            ASSERT_NE(refused, std::string::npos) << log;
            EXPECT_LT(log.find("Writing sentinel .ferrow.done"), refused);
            // Without a ledger entry the upload is not on record, so the run must not remove the
            // local copy.
            EXPECT_TRUE(fs::exists(st.localDCIM / "100MEDIA/a.MP4")) << "the staged copy stays";
            EXPECT_FALSE(contains(log, "Staging cleaned: ")) << log;
        }
    }
}

namespace {

// The exiftools of this process that are still running.
std::size_t runningExifToolsOfThisProcess() {
    // Reads Linux's /proc/<pid>/stat, which looks like "812 (exiftool) S 640 ...". Here the
    // closing parenthesis is at 13, the state at 15 and the parent's pid starts at 17, hence close
    // + 2 and close + 4. The search for the closing one runs from the end because a process name
    // may itself contain parentheses. Text without that shape is skipped.
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string stat = readFile(e.path() / "stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        // A process in state Z has ended and merely waits to be reaped, so it does not count as
        // running.
        if (stat.substr(open + 1, close - open - 1) != "exiftool" || stat[close + 2] == 'Z') continue;
        const std::string rest = stat.substr(close + 4);  // after the state
        // The field after the state is the parent's pid, so direct children of the test process
        // are counted and exiftools started by other programs are not.
        if (std::stol(rest.substr(0, rest.find(' '))) == static_cast<long>(::getpid())) ++n;
    }
    return n;
}

}  // namespace

// Nothing after the upload reads or writes a file's tags: the run's
// exiftools end while the steps after it run, not after them.
TEST(CardRunUploadTest, TheRunsExifToolsEndBesideTheStepsAfterTheUpload) {
    UploadRig rig;
    const fs::path clip = rig.cardFile("DCIM/100MEDIA/a.JPG", "jpeg a");
    EngineSettings settings = rig.settings(rig.localTarget());
    settings.exiftool = "/usr/bin/exiftool";
    rig.open(std::move(settings));
    const auto st = rig.stage();
    // This reference is held until the test ends, so the processes have to be ended by the run
    // itself and not by the last owner letting go of the tool.
    const std::shared_ptr<const ExifToolCLI> tool = rig.session->exif().tool();
    ASSERT_TRUE(tool);
    // A first command makes sure an exiftool process has really been started. Together with the
    // count on the next line it keeps the later wait for zero from succeeding merely because there
    // was nothing to end.
    ASSERT_TRUE(tool->execute({"-s3", "-FileName"}, {clip.string()}, 60).ok());
    ASSERT_GT(runningExifToolsOfThisProcess(), 0u);
    Harness run;
    CardRunUpload::Hooks hooks = run.hooks();
    bool endedMeanwhile = false;
    // Like the wait for the fork file above: the hook blocks until no exiftool child runs, so the
    // flag becomes true only if they end while the log upload is still in progress.
    hooks.uploadLog = [&] { endedMeanwhile = eventually([] { return runningExifToolsOfThisProcess() == 0; }, 20); };
    CardRunUpload::Input in;
    in.dcimList = {st.src};
    in.targets = {target(rig, st)};
    const auto result = CardRunUpload::run(rig.session, run.services, in, hooks);

    EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::Success{false, false})) << rig.logText();
    EXPECT_TRUE(endedMeanwhile);
    // A tool asked for later still answers (a tool that ends with its command).
    EXPECT_TRUE(rig.session->exif().tool()->execute({"-s3", "-FileName"}, {clip.string()}, 60).ok());
}

// Stamps that did not land do not hold the footage back: the card is wiped
// as asked, once the upload is proven. But the verdict, the notification
// and the record say how many files went up without their stamps, and why.
TEST(CardRunUploadTest, FilesWithoutTheirStampsAreSaidNotASuccess) {
    UploadRig rig;
    rig.cardFile("DCIM/100MEDIA/a.MP4", "clip a");
    rig.cardFile("DCIM/100MEDIA/b.JPG", "still b");
    rig.open("fpv");
    const auto st = rig.stage();
    Harness run;
    CardRunUpload::Input in;
    // The misses are entered in the tally by hand, as no stamping happens in this test. They use
    // the paths of the staged copies, and the messages later show just the file names.
    in.stamping.tally->missed((st.localDCIM / "100MEDIA/a.MP4").string(), "No space left on device");
    in.stamping.tally->missed((st.localDCIM / "100MEDIA/b.JPG").string(), "No space left on device");
    in.dcimList = {st.src};
    in.targets = {target(rig, st)};
    in.hold = in.wipe = true;
    const auto result = CardRunUpload::run(rig.session, run.services, in, run.hooks());

    // The third field counts the missed files. It leaves the outcome a Success, and so does not
    // stop the deletion or the eject.
    EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::Success{true, false, 2}));
    EXPECT_EQ(result.outcome.describe(), "success(ejected: true, allSkipped: false, unstamped: 2)");
    EXPECT_FALSE(fs::exists(st.src));  // wiped: the footage is proven
    const auto log = rig.logText();
    EXPECT_FALSE(contains(log, "SUCCESS ✓")) << log;
    // Both files share one cause, so the sentence can quote it once for all of them. The next test
    // covers causes that differ.
    EXPECT_TRUE(contains(log, "UPLOADED ⚠  All 1 DCIM folder(s) copied, verified, and uploaded, but 2 file(s) went up "
                              "without their metadata stamps: No space left on device."))
        << log;
    EXPECT_TRUE(contains(log, "           ⚠ Without their stamps: a.MP4, b.JPG")) << log;
    EXPECT_TRUE(contains(log, "           ✓ Safe to format CARD in-camera.")) << log;
    // The notification still tells the pilot that the card may be formatted, since that depends on
    // the proven upload and not on the stamps; the missing stamps are added along with the log's
    // path.
    EXPECT_EQ(run.services.callsOf("notify").back(),
              "notify Ferrow Complete — Stamps Missing ⚠ | CARD: all files verified — safe to format in-camera; 2 "
              "file(s) uploaded without their metadata stamps (No space left on device). See: " +
                  rig.session->logFile().string());
    EXPECT_EQ(run.services.callsOf("speak").back(),
              "speak Transfer of CARD complete and verified. Safe to format the card in camera. But 2 files went up "
              "without their metadata stamps. Check the log.");
    const auto done = rig.records("session_complete");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].getInt("unstamped"), 2);
}

// Files missed for different causes are each said with their own: the
// verdict quotes no file's cause for another.
TEST(CardRunUploadTest, FilesWithoutTheirStampsForDifferentCausesAreEachSaidWithTheirOwn) {
    UploadRig rig;
    rig.cardFile("DCIM/100MEDIA/a.MP4", "clip a");
    rig.cardFile("DCIM/100MEDIA/b.JPG", "still b");
    rig.cardFile("DCIM/100MEDIA/c.JPG", "still c");
    rig.open("fpv");
    const auto st = rig.stage();
    Harness run;
    CardRunUpload::Input in;
    // The cause names a.MP4's own staged path, so quoting it beside another file would be plainly
    // wrong.
    const std::string error = "Error: Not a valid MP4 - " + (st.localDCIM / "100MEDIA/a.MP4").string();
    in.stamping.tally->missed((st.localDCIM / "100MEDIA/a.MP4").string(), error);
    in.stamping.tally->missed((st.localDCIM / "100MEDIA/b.JPG").string(), "timed out");
    in.stamping.tally->missed((st.localDCIM / "100MEDIA/c.JPG").string(), "timed out");
    in.dcimList = {st.src};
    in.targets = {target(rig, st)};
    in.hold = in.wipe = true;
    const auto result = CardRunUpload::run(rig.session, run.services, in, run.hooks());

    EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::Success{true, false, 3}));
    const auto log = rig.logText();
    // With two different causes among three files the sentence quotes neither and points to the
    // list below it.
    EXPECT_TRUE(contains(log, "UPLOADED ⚠  All 1 DCIM folder(s) copied, verified, and uploaded, but 3 file(s) went up "
                              "without their metadata stamps, for the causes named below."))
        << log;
    // The trailing newline pins the end of the list: three files, each followed by its own cause,
    // even where two causes are equal.
    EXPECT_TRUE(contains(log, "           ⚠ Without their stamps: a.MP4 (" + error +
                                  "), b.JPG (timed out), c.JPG (timed out)\n"))
        << log;
    EXPECT_FALSE(contains(log, "b.JPG (" + error)) << log;
    EXPECT_EQ(run.services.callsOf("notify").back(),
              "notify Ferrow Complete — Stamps Missing ⚠ | CARD: all files verified — safe to format in-camera; 3 "
              "file(s) uploaded without their metadata stamps (each file's own cause is in the log). See: " +
                  rig.session->logFile().string());
}

TEST(CardRunUploadTest, AFileNotProvenAtTheDestinationKeepsItsFolderOnTheCard) {
    UploadRig rig;
    rig.cardFile("DCIM/100MEDIA/a.MP4", "fpv clip");
    rig.cardFile("DCIM2/b.MP4", "second folder");
    rig.open("photographer");
    const auto st = rig.stage("DCIM"), st2 = rig.stage("DCIM2");
    FolderFindings routed;
    // a.MP4 is routed to the fpv lane although the session's lane is photographer, so its proof
    // has to be found under that lane's destination.
    routed.laneFiles = {{"fpv", {"DCIM/100MEDIA/a.MP4"}}};
    // A file that reached the card after its copy was made is not uploaded,
    // so its folder must stay.
    rig.cardFile("DCIM/100MEDIA/a.LRF", "came later");
    Harness run;
    CardRunUpload::Input in;
    in.dcimList = {st.src, st2.src};
    in.targets = {target(rig, st, routed), target(rig, st2)};
    in.hold = in.wipe = true;
    const auto result = CardRunUpload::run(rig.session, run.services, in, run.hooks());
    // One file was kept and the card was still ejected: a kept file changes the verdict, not the
    // eject.
    EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::FilesKept{1, true}));
    EXPECT_TRUE(fs::exists(rig.mount / "DCIM/100MEDIA/a.LRF"));
    // When a folder cannot go as a whole, its files are judged one by one: a.MP4 is proven and
    // deleted, a.LRF is kept. DCIM2 has nothing unproven and goes entirely.
    EXPECT_FALSE(fs::exists(rig.mount / "DCIM/100MEDIA/a.MP4")) << "proven on its own";
    EXPECT_FALSE(fs::exists(rig.mount / "DCIM2"));
    const auto log = rig.logText();
    EXPECT_TRUE(contains(log, "Not deleting all of DCIM/ from CARD — 1 kept, 1 deleted (proven on the destination):"))
        << log;
    EXPECT_TRUE(contains(log, "  kept on the card: DCIM/100MEDIA/a.LRF — not copied in this run"));
    EXPECT_TRUE(contains(log, "✓ Deleted DCIM2/ from CARD"));
    EXPECT_FALSE(contains(log, "Safe to format"));
    EXPECT_TRUE(contains(log, "KEPT ⚠  2 DCIM folder(s) copied, verified, and uploaded, but 1 file(s) were kept on "
                              "CARD (1 not copied in this run). DO NOT format CARD."));
    EXPECT_EQ(run.services.callsOf("sound").back(), "sound fail");
    const auto done = rig.records("session_complete");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].dumps().find(R"("outcome": "files_kept")"), std::string::npos);
}

// A card file whose bytes changed after the copy's proof stays on the card,
// named, and the run is no success.
TEST(CardRunUploadTest, ACardFileWhoseBytesChangedSinceTheProofStaysOnTheCard) {
    for (const bool clipsOnly : {false, true}) {
        SCOPED_TRACE(clipsOnly ? "a clip the pilot chose to delete" : "a wipe");
        UploadRig rig;
        rig.cardFile("DCIM/100MEDIA/a.MP4", "clip a");
        rig.cardFile("DCIM/100MEDIA/b.JPG", "still b");
        rig.open("fpv");
        const auto st = rig.stage();
        // Hashes the staged copy, not the card, so the values describe the bytes as they were
        // before the card file is changed below.
        const auto proven = [&](const std::string& rel) {
            return ContentHash::ofFile(st.localDCIM / rel).value_or(ContentHash{});
        };
        const std::map<std::string, ContentHash> hashes{{"100MEDIA/a.MP4", proven("100MEDIA/a.MP4")},
                                                        {"100MEDIA/b.JPG", proven("100MEDIA/b.JPG")}};
        std::map<std::string, std::string> content;
        for (const auto& [rel, hash] : hashes) content.emplace(rel, hash.sha256);
        // The wipe is given its proof by hand: this card folder was copied and compared, and these
        // are the content hashes its files had.
        rig.session->wipe().noteCopied(st.src);
        rig.session->wipe().noteCompared(st.src, {});
        rig.session->wipe().noteContent(st.src, content);
        // "clip A" is as long as "clip a", 6 bytes, so the size still matches the recorded one and
        // the content has to be read to see the change.
        test::writeFile(rig.mount / "DCIM/100MEDIA/a.MP4", "clip A");
        FolderFindings found;
        for (const auto& [rel, hash] : hashes) found.cardContent[rel].hash = PackedContentHash::of(hash).value();
        found.cardFiles = std::vector<CardFiles::File>{{"100MEDIA/a.MP4", 6}, {"100MEDIA/b.JPG", 7}};
        Harness run;
        CardRunUpload::Input in;
        in.dcimList = {st.src};
        in.hold = true;
        // The two ways to lose a card file must apply the same check. Here nothing is wiped and
        // only the chosen clip may go; it is also taken out of the staged copy, as a clip chosen
        // for deletion is not uploaded.
        if (clipsOnly) {
            in.derivativeClips = {rig.mount / "DCIM/100MEDIA/a.MP4"};
            found.deletedByChoice = {"100MEDIA/a.MP4"};
            fs::remove(st.localDCIM / "100MEDIA/a.MP4");
        } else {
            in.wipe = true;
        }
        in.targets = {target(rig, st, found)};
        const auto result = CardRunUpload::run(rig.session, run.services, in, run.hooks());
        EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::FilesKept{1, true}));
        EXPECT_EQ(readFile(rig.mount / "DCIM/100MEDIA/a.MP4"), "clip A");
        // The wipe deletes b.JPG because it is unchanged. In the clip case it stays simply because
        // nobody asked for its deletion.
        EXPECT_EQ(fs::exists(rig.mount / "DCIM/100MEDIA/b.JPG"), clipsOnly) << "proven, and its bytes unchanged";
        EXPECT_EQ(run.ejects, 1);
        const auto log = rig.logText();
        EXPECT_TRUE(contains(log, "  kept on the card: DCIM/100MEDIA/a.MP4 — changed on the card since it was copied"))
            << log;
        EXPECT_TRUE(contains(log, "file(s) were kept on CARD (1 changed on the card since it was copied). DO NOT "
                                  "format CARD."))
            << log;
        EXPECT_FALSE(contains(log, "Safe to format")) << log;
    }
}

TEST(CardRunUploadTest, AWriteProtectedCardIsNotWipedButEjected) {
    UploadRig rig;
    rig.cardFile("DCIM/a.MP4", "a");
    rig.open("fpv");
    const auto st = rig.stage();
    Harness run;
    // Only the hook says so; the test's card folder stays writable. That a.MP4 survives therefore
    // shows that the run did not attempt the deletion, not that the file system refused it.
    run.readOnly = true;
    CardRunUpload::Input in;
    in.dcimList = {st.src};
    in.targets = {target(rig, st)};
    in.hold = in.wipe = true;
    const auto result = CardRunUpload::run(rig.session, run.services, in, run.hooks());
    // A locked card is no failure: everything is uploaded, so the outcome equals that of a wiped
    // card and the warning carries the difference.
    EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::Success{true, false}));
    EXPECT_TRUE(fs::exists(rig.mount / "DCIM/a.MP4"));
    EXPECT_EQ(run.ejects, 1);
    const std::string message = "CARD is write-protected (read-only), so DCIM could not be deleted. Everything is "
                                "uploaded and verified; check the card's lock switch before reusing it.";
    EXPECT_TRUE(contains(rig.logText(), "⚠ " + message));
    // The warning is looked for at the front because it is given when the deletion is skipped,
    // before the verdict's own notification.
    EXPECT_EQ(run.services.callsOf("notify").front(), "notify Ferrow — Card Is Write-Protected ⚠ | " + message);
    EXPECT_EQ(run.services.callsOf("sound").front(), "sound fail");
}

TEST(CardRunUploadTest, AFailedUploadDeletesNothingAndLeavesNoDoneMarker) {
    UploadRig rig;
    rig.cardFile("DCIM/a.MP4", "a");
    rig.open("fpv");
    const auto st = rig.stage();
    auto t = target(rig, st);
    // The folder itself cannot be made at the destination; the marker
    // folder can.
    fs::create_directories(rig.destRoot / kFolder);
    // A plain file named DCIM blocks the folder of that name, so the upload fails while markers
    // beside it can still be written.
    test::writeFile(rig.destRoot / kFolder / "DCIM", "a file where the folder should go");
    Harness run;
    CardRunUpload::Input in;
    in.dcimList = {st.src};
    in.targets = {t};
    in.hold = in.wipe = true;
    const auto result = CardRunUpload::run(rig.session, run.services, in, run.hooks());
    EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::Failed{1}));
    EXPECT_EQ(run.ejects, 1);
    EXPECT_TRUE(fs::exists(rig.mount / "DCIM/a.MP4"));
    // An uploading marker without a done marker is what a failed upload leaves behind at the
    // destination.
    EXPECT_TRUE(fs::exists(rig.destRoot / kFolder / ".ferrow.uploading"));
    EXPECT_FALSE(fs::exists(rig.destRoot / kFolder / ".ferrow.done"));
    const auto log = rig.logText();
    EXPECT_TRUE(contains(log, "Upload had errors — nothing deleted from card."));
    EXPECT_TRUE(contains(log, "FAILURE ✗  1 DCIM folder(s) failed transfer or verification. DO NOT format CARD."));
    EXPECT_EQ(rig.records("session_complete").at(0).getBool("ejected"), true);
    EXPECT_EQ(rig.records("session_complete").at(0).getString("outcome"), "failure");
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(run.services.callsOf("notify").back().rfind("notify Ferrow FAILED ✗ | ", 0), 0u);
    EXPECT_EQ(run.logUploads, 1);  // the logs go up whatever happened
}

TEST(CardRunUploadTest, EverythingSkippedAndDerivativeClips) {
    UploadRig rig;
    rig.cardFile("DCIM/a.MP4", "a");
    rig.open("fpv");
    Harness run;
    CardRunUpload::Input in;
    // The folder is listed and counted as skipped but has no target, so there is nothing to upload
    // or mark. The eject has already happened, which in.ejected passes on to the outcome.
    in.dcimList = {rig.mount / "DCIM"};
    in.skipped = 1;
    in.ejected = true;
    const auto result = CardRunUpload::run(rig.session, run.services, in, run.hooks());
    EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::Success{true, true}));
    EXPECT_TRUE(result.markers.empty());
    const auto log = rig.logText();
    EXPECT_TRUE(contains(log, "SKIP ✓  All 1 DCIM folder(s) already on file — nothing transferred."));
    EXPECT_FALSE(contains(log, "Writing sentinel"));
    // The record has its own word for this case, while the outcome is a Success with allSkipped
    // set.
    EXPECT_EQ(rig.records("session_complete").at(0).getString("outcome"), "skipped");
    EXPECT_EQ(run.services.callsOf("speak").back(),
              "speak Card CARD. All footage is already on file. No transfer needed.");

    // Held only for derivative clips: those go, the rest stays.
    UploadRig der;
    der.cardFile("DCIM/keep.MP4", "camera clip");
    const auto clip = der.cardFile("DCIM/DJI_20240315142530_0007_D.MP4", "exported");
    const auto stray = der.cardFile("MISC/DJI_0008_D.MP4", "exported");  // in no DCIM folder of the card
    der.open("fpv");
    fs::remove(der.stage().localDCIM / clip.filename());  // removed from the staged copy when chosen
    Harness run2;
    CardRunUpload::Input in2;
    in2.dcimList = {der.mount / "DCIM"};
    in2.hold = true;
    // One clip for each branch: one that can be deleted, one that no longer exists on the card,
    // and one outside the card's DCIM folders. The last must be kept and named, since no upload of
    // this run covers it.
    in2.derivativeClips = {clip, der.mount / "DCIM/gone.MP4", stray};
    const auto staged = der.stagingRoot / "CARD-0";
    // Written out by hand because the result of stage() was not kept; the path has to match the
    // staging folder it made. The members after the fingerprint keep their defaults, so this
    // target carries no findings.
    in2.targets = {{der.mount / "DCIM", DestinationCheck::destination(*der.session, der.mount / "DCIM"), staged,
                    staged / "DCIM", "f"}};
    (void)CardRunUpload::run(der.session, run2.services, in2, run2.hooks());  // the card and the log tell
    EXPECT_FALSE(fs::exists(clip));
    EXPECT_TRUE(fs::exists(der.mount / "DCIM/keep.MP4"));
    EXPECT_TRUE(fs::exists(stray));
    const auto log2 = der.logText();
    EXPECT_TRUE(contains(log2, "Upload confirmed on Test Library — deleting derivative clip(s) from card…"));
    EXPECT_TRUE(contains(log2, "✓ Deleted derivative clip: DJI_20240315142530_0007_D.MP4"));
    EXPECT_TRUE(contains(log2, "  gone.MP4 already gone — nothing to delete."));
    EXPECT_TRUE(contains(log2, "  kept on the card: " + stray.string() + " — not in a DCIM folder of the card"));
}

TEST(CardRunUploadTest, AStopRequestStartsNoFurtherUpload) {
    UploadRig rig;
    rig.cardFile("DCIM/a.MP4", "a");
    rig.cardFile("DCIM2/b.MP4", "b");
    rig.open("fpv");
    const auto one = rig.stage("DCIM"), two = rig.stage("DCIM2");
    Harness run;
    auto hooks = run.hooks();
    int asked = 0;
    // The window closes during the first folder's upload: after the look at
    // each folder's destination and the start of the first upload.
    hooks.stopRequested = [&] { return ++asked > 3; };
    CardRunUpload::Input in;
    in.dcimList = {one.src, two.src};
    in.targets = {target(rig, one), target(rig, two)};
    const auto result = CardRunUpload::run(rig.session, run.services, in, hooks);
    // The folder that was not started counts as failed, so the card is not reported as complete.
    EXPECT_EQ(result.outcome, RunOutcome(RunOutcome::Failed{1}));
    EXPECT_TRUE(fs::exists(rig.destRoot / kFolder / "DCIM/a.MP4"));
    EXPECT_FALSE(fs::exists(rig.destRoot / kFolder / "DCIM2"));
    EXPECT_TRUE(fs::exists(two.localDCIM / "b.MP4")) << "its staged copy stays for the next run";
    EXPECT_EQ(run.logUploads, 1);
}

TEST(CardRunUploadTest, AFinishedCardHandsItsClipsToTheStabiliserAndItsReportToThePilot) {
    UploadRig rig;
    rig.cardFile("DCIM/100MEDIA/a.MP4", "clip a");
    auto settings = rig.settings(rig.localTarget());
    std::vector<std::string> stabilise, studio;
    std::vector<std::string> reports;
    // These callbacks write into the local vectors by reference, so the vectors must outlive the
    // session's use of the settings.
    settings.gyroflowReady = [&](const std::vector<std::string>& clips) { stabilise = clips; };
    settings.studioReady = [&](const std::vector<std::string>& files) { studio = files; };
    settings.avataSettingsReady = [&](const AvataSettings::Report& r) { reports.push_back(r.model); };
    rig.open(std::move(settings));
    // As the catalog upload files them.
    const std::string base = rig.destRoot.string() + "/FPV/2026/2026-11-17/";
    CatalogFiling filed;
    // One name for each rule. The plain av2 and ne2 clips go to the stabilizer, with .MOV accepted
    // in capitals. The _LRF file, the -smooth-dstb file, the mini4 clip and the jpg go nowhere,
    // and the .osv goes to the studio list.
    filed.files = {base + "2026-11-17_09.02.11-av2.1.mp4", base + "2026-11-17_09.02.11-av2.1_LRF.mp4",
                               base + "2026-11-17_09.02.11-av2.1-smooth-dstb.mp4", base + "2026-11-17_09.04.00-ne2.2.MOV",
                               base + "2026-11-17_09.05.00-av360.1.osv", base + "2026-11-17_09.06.00-mini4.1.mp4",
                               base + "2026-11-17_09.07.00-av2.3.jpg"};
    AvataSettings::Report neo{"CARD", "DJI Neo2", {}};
    AvataSettings::Report avata{"CARD", "DJI Avata2", {}};
    // The second target keeps its default findings, so the hand-off also has to get past a folder
    // that has none.
    std::vector<CardRunUpload::Target> ready(4);
    const auto recorded = [](const AvataSettings::Report& report) {
        FolderFindings found;
        found.cameraSettings = report;
        return std::make_shared<const FolderFindings>(std::move(found));
    };
    ready[0].found = recorded(neo);
    ready[2].found = recorded(avata);
    // Both Avata targets carry the same report, yet one call is expected. The Neo report is not
    // passed on, although Neo clips do go to the stabilizer.
    ready[3].found = recorded(avata);

    Harness run;
    // Called directly, without a run, so the filed names need not exist on disk and nothing is
    // uploaded.
    CardRunUpload::handOff(*rig.session, run.hooks(), filed, ready);
    EXPECT_EQ(stabilise, (std::vector<std::string>{base + "2026-11-17_09.02.11-av2.1.mp4",
                                                   base + "2026-11-17_09.04.00-ne2.2.MOV"}));
    EXPECT_EQ(studio, (std::vector<std::string>{base + "2026-11-17_09.05.00-av360.1.osv"}));
    EXPECT_EQ(reports, (std::vector<std::string>{"DJI Avata2"}));
    const auto log = rig.logText();
    EXPECT_TRUE(contains(log, "GYROFLOW ▶ 2 Avata 2 / Neo 2 clip(s) filed — handing them to the stabilizer")) << log;
    EXPECT_TRUE(contains(log, "DJI STUDIO ▶ 1 360° file(s) filed — ready to open in DJI Studio")) << log;
}
