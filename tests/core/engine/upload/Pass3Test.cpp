// PASS 3 of one folder: upload, proof, kept copy, ledgers and clean-up.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "destinations/LocalDestination.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/Pass3.hpp"
#include "platform/DriveIdentity.hpp"
#include "core/engine/UploadRig.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/records/FileLedger.hpp"
#include "foundation/ContentHash.hpp"
#include "foundation/FileIdentity.hpp"
#include "foundation/PackedContentHash.hpp"
#include "foundation/SafeWrite.hpp"
#include "metadata/MediaPayload.hpp"
#include "support/MediaFixtures.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

// Reads a ledger as raw text from the rig's support folder, so the tests match what was written to
// disk and not what a ledger object holds in memory.
std::string ledgerText(const UploadRig& rig, const char* name) {
    return readFile(rig.support / name);
}

// Counts, per file, the rewrites SafeWrite makes of it (each through a
// temporary file of its own beside it) while it lives.
class LedgerRewrites {
public:
    // Puts a hook in front of the writes SafeWrite makes. The hook notes the name behind the
    // descriptor and then passes the bytes on to the real write, so files come out as usual. It
    // captures this object by address, which ties its life to the object's.
    LedgerRewrites() {
        SafeWrite::testing::setWriteFunction([this](int fd, const void* data, size_t size) -> ssize_t {
            std::error_code ec;
            // The hook is given a descriptor but no path, so the name is looked up through the
            // link in /proc/self/fd. If that lookup fails, ec is set, nothing is counted, and the
            // write still goes ahead.
            const std::string name =
                fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).filename().string();
            const auto tmp = name.find(".tmp-");
            // A temporary file is told by its leading dot and the ".tmp-" inside its name. For
            // ".transfer-ledger.json.tmp-X" the marker is found at index 21, and substr(1, 20)
            // gives "transfer-ledger.json", the name the count is kept under.
            if (!ec && !name.empty() && name[0] == '.' && tmp != std::string::npos) {
                std::lock_guard<std::mutex> guard(lock_);
                // One rewrite may take several write calls, all on the same temporary file.
                // Storing names in a set counts that as one rewrite, where a plain counter would
                // grow with each call.
                temporaries_[name.substr(1, tmp - 1)].insert(name);
            }
            return ::write(fd, data, size);
        });
    }
    // The empty function replaces the hook, so a later write cannot run a lambda whose object is
    // gone.
    ~LedgerRewrites() { SafeWrite::testing::setWriteFunction({}); }
    // The installed hook points at this one object. A copy would gather no names of its own, and
    // its destructor would take the hook away while the first object was still counting.
    LedgerRewrites(const LedgerRewrites&) = delete;
    LedgerRewrites& operator=(const LedgerRewrites&) = delete;

    // Gives the number of different temporary names seen for a file. Indexing the map adds an
    // empty set for a file that was never written, so the answer is then 0; this is also why the
    // method is not const.
    std::size_t of(const std::string& file) {
        std::lock_guard<std::mutex> guard(lock_);
        return temporaries_[file].size();
    }

private:
    // Guards the map, because the hook runs on whatever thread does the writing while the test
    // reads the counts from its own.
    std::mutex lock_;
    // Keyed by the bare file name without its folder, so files of the same name in different
    // folders would be counted together.
    std::map<std::string, std::set<std::string>> temporaries_;
};

}  // namespace

TEST(Pass3Test, AnUploadedFolderIsRecordedAndItsStagingRemoved) {
    UploadRig rig;
    rig.cardFile("DCIM/100MEDIA/DJI_0001.MP4", "fpv clip");
    rig.cardFile("DCIM/100MEDIA/DJI_0002.MP4", "pilot clip");
    rig.cardFile("DCIM/100MEDIA/DJI_0003.JPG", "routed nowhere");
    rig.open("photographer");
    const auto st = rig.stage();
    const auto second = rig.stage();  // another folder staged beside it keeps its staging folder alive
    fs::rename(second.localDCIM, st.staging / "OTHER");
    // Routed to two lanes; the clip in no lane goes up with the card's own
    // lane, so every clip of the card enters the file ledger.
    FolderFindings found;
    // Lane paths start at the card's root and include DCIM, while the wipe checks further down
    // take paths relative to the source folder, such as "100MEDIA/DJI_0001.MP4". The JPG is left
    // out of both lists on purpose.
    found.laneFiles = {{"fpv", {"DCIM/100MEDIA/DJI_0001.MP4"}}, {"pilot", {"DCIM/100MEDIA/DJI_0002.MP4"}}};
    // This ledger is only used for its scan of the source folder. The entries checked below are
    // those of the run's own transfer-files.json.
    const FileLedger scan(rig.support / "unused.json");
    found.scannedClips = scan.scan(st.src);
    ASSERT_EQ(found.scannedClips.size(), 3u);

    Pass3 pass3(rig.session);
    const std::string dest = DestinationCheck::destination(*rig.session, st.src);
    ASSERT_TRUE(pass3.transferPass3(st.src, dest, st.staging, st.localDCIM, st.fingerprint, "", std::nullopt, found))
        << rig.logText();

    EXPECT_EQ(readFile(rig.destRoot / "FPV/pilot-7/CARD/20240501/DCIM/100MEDIA/DJI_0001.MP4"), "fpv clip");
    EXPECT_EQ(readFile(rig.destRoot / "Pilots/pilot-7/CARD/20240501/DCIM/100MEDIA/DJI_0002.MP4"), "pilot clip");
    // The ledger is asked through newly built settings instead of the session's own, and under the
    // fingerprint the folder was staged with.
    EXPECT_TRUE(rig.settings(std::nullopt).ledger.isUploaded("CARD", "DCIM", st.fingerprint));
    const auto files = ledgerText(rig, "transfer-files.json");
    // Each entry carries the file name and then its size in bytes: "fpv clip" is 8 bytes, "pilot
    // clip" 10 and "routed nowhere" 14. A wrong size or a clip missing from the scan would show
    // here.
    EXPECT_TRUE(contains(files, "DJI_0001.MP4|8|"));
    EXPECT_TRUE(contains(files, "DJI_0002.MP4|10|"));
    EXPECT_EQ(readFile(rig.destRoot / "Photographs/pilot-7/CARD/20240501/DCIM/100MEDIA/DJI_0003.JPG"),
              "routed nowhere");
    EXPECT_TRUE(contains(files, "DJI_0003.JPG|14|"));
    // What went up and was checked may leave the card, the clip in no lane
    // included: it went up with the card's own lane.
    for (const char* file : {"100MEDIA/DJI_0001.MP4", "100MEDIA/DJI_0002.MP4", "100MEDIA/DJI_0003.JPG"})
        EXPECT_EQ(rig.session->wipe().reasonToKeep(st.src, file), "") << file;

    // The staged folder and the hidden proof file beside it go together. The staging folder around
    // them can only go when nothing else is left in it.
    EXPECT_FALSE(fs::exists(st.localDCIM));
    EXPECT_FALSE(fs::exists(st.staging / ".DCIM.pass2-verified.json"));
    EXPECT_TRUE(fs::exists(st.staging / "OTHER"));  // not empty: stays
    const auto log = rig.logText();
    EXPECT_TRUE(contains(log, "PASS 3 ✓ — upload complete and checksum-verified on Test Library"));
    EXPECT_TRUE(contains(log, "Staging cleaned: " + st.localDCIM.string()));
    const auto done = rig.records("pass3_complete");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].getString("outcome"), "ok");
    EXPECT_EQ(done[0].getString("dest"), dest);
    // No local repository is set in this run, yet the copy step still leaves one record, with the
    // outcome "skipped".
    ASSERT_EQ(rig.records("local_copy").size(), 1u);
    EXPECT_EQ(rig.records("local_copy")[0].getString("outcome"), "skipped");
    EXPECT_EQ(rig.eventsOf<EngineEvent::Pass3Done>(), (std::vector<EngineEvent::Pass3Done>{{true}}));

    // The last folder of a staging folder takes the empty folder with it.
    UploadRig single;
    single.cardFile("DCIM/a.MP4", "a");
    single.open();
    const auto only = single.stage();
    Pass3 p(single.session);
    ASSERT_TRUE(p.transferPass3(only.src, DestinationCheck::destination(*single.session, only.src), only.staging,
                                only.localDCIM, only.fingerprint));
    EXPECT_FALSE(fs::exists(only.staging));
}

// Runs PASS 3 into three different failures and checks the same aftermath for each: one failed
// record, the staged copy and its proof file still there, no ledger entry, and a card file that
// may not be wiped.
TEST(Pass3Test, FailuresLeaveTheStagedCopyAndRecordNothing) {
    struct Case {
        std::string name;
        std::optional<RcloneTarget> target;
        std::vector<std::string> lines;
        // An empty reason means that the record must carry no reason at all, since it is compared
        // with the optional that getString returns.
        std::optional<std::string> reason;
    };
    TempFolder elsewhere;
    // The third case gets past the check for a missing folder because its root exists. It fails
    // later, when the upload needs a folder at the path this file already occupies.
    test::writeFile(elsewhere / "blocked", "a file where the destination folder should be");
    const Case cases[] = {
        {"missing folder",
         RcloneRunner::localTarget(kRclone, (elsewhere / "not-there").string()),
         {"PASS 3 ✗ — The folder “" + (elsewhere / "not-there").string() + "” isn't there.",
          "The staged copy and the card were left untouched."},
         "destination_space_or_access"},
        {"no destination",
         std::nullopt,
         {"PASS 3 ✗ — no upload destination is configured", "PASS 3 ✗ — upload failed for DCIM"},
         std::nullopt},
        {"upload fails",
         RcloneRunner::localTarget(kRclone, elsewhere.path().string()),
         {"PASS 3 ✗ — upload failed for DCIM"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        UploadRig rig;
        rig.cardFile("DCIM/a.MP4", "a");
        rig.open(rig.settings(c.target));
        const auto st = rig.stage();
        Pass3 pass3(rig.session);
        // The destination folder of this card is blocked by a file.
        const std::string dest = c.target ? c.target->path("blocked") + "/" : "";
        EXPECT_FALSE(pass3.transferPass3(st.src, dest, st.staging, st.localDCIM, st.fingerprint)) << c.name;
        const auto log = rig.logText();
        // The log is searched for every expected line, and the whole log is printed on a miss,
        // since the case name alone would not show how far the run got.
        for (const auto& line : c.lines) EXPECT_TRUE(contains(log, line)) << c.name << "\n" << log;
        const auto done = rig.records("pass3_complete");
        ASSERT_EQ(done.size(), 1u) << c.name;
        EXPECT_EQ(done[0].getString("outcome"), "fail");
        EXPECT_EQ(done[0].getString("reason"), c.reason) << c.name;
        EXPECT_TRUE(fs::exists(st.localDCIM / "a.MP4")) << c.name;
        EXPECT_TRUE(fs::exists(st.staging / ".DCIM.pass2-verified.json")) << c.name;
        EXPECT_FALSE(rig.settings(std::nullopt).ledger.isUploaded("CARD", "DCIM", st.fingerprint)) << c.name;
        // A failed upload leaves the file unchecked, and for the wipe that alone is a reason to
        // keep it on the card.
        EXPECT_EQ(rig.session->wipe().reasonToKeep(st.src, "a.MP4"), "not checked at the destination in this run");
    }
}

TEST(Pass3Test, KeptCopiesAreMovedIntoTheRepository) {
    UploadRig rig;
    rig.cardFile("DCIM/100MEDIA/a.MP4", "abc");
    const fs::path repo = rig.root / "repo";
    fs::create_directories(repo);
    auto s = rig.settings(rig.localTarget());
    s.localRepo = repo;
    std::vector<RetainedCopy> retained;
    // Collects what the run reports about each kept copy. The callback and the other settings must
    // be in place before open, because the settings are moved into the session there.
    s.onRetained = [&](const RetainedCopy& r) { retained.push_back(r); };
    s.prefs = JSONFileStore(rig.support / "prefs.json");
    rig.open(std::move(s));
    const auto st = rig.stage();
    Pass3 pass3(rig.session, Pass3::Context{"Roof / Survey"});
    ASSERT_TRUE(pass3.transferPass3(st.src, DestinationCheck::destination(*rig.session, st.src), st.staging,
                                    st.localDCIM, st.fingerprint));
    // The folder name is built from the session stamp and the mission title: 20240501-093015
    // becomes 2024-05-01_09.30.15, and "Roof / Survey" becomes Roof_Survey. The slash and the
    // spaces around it shrink to one underscore, so the title cannot open a folder level of its
    // own.
    const fs::path kept = repo / "Upload Cache" / "2024-05-01_09.30.15-Roof_Survey" / "DCIM";
    EXPECT_EQ(readFile(kept / "100MEDIA/a.MP4"), "abc");
    // The marker sits in the run's folder, one level above DCIM, so it does not mix with the
    // footage. Its keys are compared as a list, which fixes their order as well as their names.
    const auto marker = parseJSONObject(readFile(kept.parent_path() / ".ferrow-local.json"));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->keys(), (std::vector<std::string>{"card", "session", "mission_title", "created"}));
    EXPECT_EQ(marker->getString("session"), "20240501-093015");
    // The three bytes of the clip round to 0.00 GB. The message also states that the staged copy
    // itself became the kept one, without a second set of bytes.
    EXPECT_TRUE(contains(rig.logText(), "Cached copy kept ✓ — " + kept.string() + " (0.00 GB kept in place — no second copy)"));
    ASSERT_EQ(retained.size(), 1u);
    EXPECT_EQ(retained[0].folder, kept.parent_path());
    EXPECT_EQ(retained[0].area, repo / "Upload Cache");
    EXPECT_EQ(retained[0].destinationID, "0a1b2c3d4e5f");
    // The outcome of the copy is also written to the preferences, as "ok" here and as "failed"
    // when the copy could not be kept.
    EXPECT_EQ(JSONFileStore(rig.support / "prefs.json").load().getString("local_repo_last"), "ok");
    EXPECT_TRUE(rig.settings(std::nullopt).ledger.isUploaded("CARD", "DCIM", st.fingerprint));
    EXPECT_FALSE(pass3.localCopyFailed());

    // A repository on another volume: kept beside the staging area instead.
    UploadRig other;
    other.cardFile("DCIM/a.MP4", "x");
    auto so = other.settings(other.localTarget());
    so.localRepo = other.root / "elsewhere";
    // Replaces the volume check with one that always answers no, so the case of two volumes can be
    // tested on a single disk.
    so.sameVolumeProbe = [](const fs::path&, const fs::path&) { return false; };
    other.open(std::move(so));
    const auto st2 = other.stage();
    Pass3 p2(other.session);
    ASSERT_TRUE(p2.transferPass3(st2.src, DestinationCheck::destination(*other.session, st2.src), st2.staging, st2.localDCIM, st2.fingerprint));
    // The copy is kept under the cache folder, with no "Upload Cache" level in between. The run
    // has no mission title, so the folder name is the time alone.
    EXPECT_TRUE(fs::exists(other.root / "cache/Ferrow/2024-05-01_09.30.15/DCIM/a.MP4"));
    EXPECT_TRUE(contains(other.logText(), "  [kept on the cache volume: " + (other.root / "elsewhere").string() +
                                              " is on another volume]"));
}

// Two cards whose runs started in the same second name their kept copies
// alike: each run keeps its copy in a folder of its own, and both cards may
// be cleared.
TEST(Pass3Test, RunsStartedInTheSameSecondKeepTheirCopiesApart) {
    TempFolder shared;
    const fs::path repo = shared / "repo";
    fs::create_directories(repo);
    // Each rig stands for one card with its own session and support folder. Only the repository is
    // shared, so the two runs can meet nowhere but in the kept copies.
    UploadRig first, second;
    first.cardFile("DCIM/100MEDIA/a.MP4", "card one");
    second.cardFile("DCIM/100MEDIA/a.MP4", "card two");
    second.cardFile("DCIM/100MEDIA/b.MP4", "card two, second clip");
    std::vector<fs::path> kept;
    for (UploadRig* rig : {&first, &second}) {
        auto s = rig->settings(rig->localTarget());
        s.localRepo = repo;
        s.onRetained = [&](const RetainedCopy& r) { kept.push_back(r.folder); };
        rig->open(std::move(s));
    }
    // The test rests on this: with different stamps the folder names would differ anyway, and the
    // case of a name already taken would never come up.
    ASSERT_EQ(first.session->stamp(), second.session->stamp());
    const auto one = first.stage();
    const auto two = second.stage();
    Pass3 p1(first.session), p2(second.session);
    ASSERT_TRUE(p1.transferPass3(one.src, DestinationCheck::destination(*first.session, one.src), one.staging,
                                 one.localDCIM, one.fingerprint));
    // This run must come second. It finds the folder name taken by the first run and moves on to
    // the same name with "-2" at the end.
    ASSERT_TRUE(p2.transferPass3(two.src, DestinationCheck::destination(*second.session, two.src), two.staging,
                                 two.localDCIM, two.fingerprint));
    EXPECT_FALSE(p1.localCopyFailed()) << first.logText();
    EXPECT_FALSE(p2.localCopyFailed()) << second.logText();
    const fs::path area = repo / "Upload Cache";
    EXPECT_EQ(kept, (std::vector<fs::path>{area / "2024-05-01_09.30.15", area / "2024-05-01_09.30.15-2"}));
    // Both cards hold a.MP4 at the same relative path with different content, so a merged folder
    // would lose one of them. The second card's b.MP4 shows that its whole folder went to the "-2"
    // copy.
    EXPECT_EQ(readFile(area / "2024-05-01_09.30.15/DCIM/100MEDIA/a.MP4"), "card one");
    EXPECT_EQ(readFile(area / "2024-05-01_09.30.15-2/DCIM/100MEDIA/a.MP4"), "card two");
    EXPECT_EQ(readFile(area / "2024-05-01_09.30.15-2/DCIM/100MEDIA/b.MP4"), "card two, second clip");
    EXPECT_EQ(second.session->wipe().reasonToKeep(two.src, "100MEDIA/b.MP4"), "");
    EXPECT_FALSE(contains(second.logText(), "Cached copy ✗")) << second.logText();
}

TEST(Pass3Test, AKeptCopyThatFailsProtectsTheCardAndSkipsTheLedgers) {
    UploadRig rig;
    rig.cardFile("DCIM/a.MP4", "abc");
    const fs::path repo = rig.root / "repo";
    fs::create_directories(repo);
    // A folder cannot be created where a file of that name already stands, so keeping the copy
    // fails while the upload itself has nothing in its way.
    test::writeFile(repo / "Upload Cache", "a file where the area folder should be");
    auto s = rig.settings(rig.localTarget());
    s.localRepo = repo;
    s.prefs = JSONFileStore(rig.support / "prefs.json");
    rig.open(std::move(s));
    const auto st = rig.stage();
    Pass3 pass3(rig.session);
    // The return value speaks for the upload alone and is true here. A caller that wants to know
    // whether the card may be cleared must also ask localCopyFailed().
    EXPECT_TRUE(pass3.transferPass3(st.src, DestinationCheck::destination(*rig.session, st.src), st.staging,
                                    st.localDCIM, st.fingerprint));
    EXPECT_TRUE(pass3.localCopyFailed());
    EXPECT_TRUE(fs::exists(st.localDCIM / "a.MP4"));
    EXPECT_TRUE(fs::exists(st.staging / ".DCIM.pass2-verified.json"));
    // Neither ledger may know the folder, although its files reached the destination. An entry
    // would mark as done a folder whose kept copy does not exist.
    EXPECT_FALSE(rig.settings(std::nullopt).ledger.isUploaded("CARD", "DCIM", st.fingerprint));
    EXPECT_FALSE(fs::exists(rig.support / "transfer-files.json"));
    EXPECT_TRUE(contains(rig.logText(), "Cached copy ✗ — "));
    EXPECT_TRUE(contains(rig.logText(), ". Working copy kept; the card will NOT be wiped and is not marked as done."));
    const auto rec = rig.records("local_copy");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].getString("outcome"), "fail");
    EXPECT_EQ(JSONFileStore(rig.support / "prefs.json").load().getString("local_repo_last"), "failed");
}

// The cache drive that keeps the copies was unmounted during the run; its
// mount-point folder stays on the system disk: no copy is kept there (the
// drive would hide it once mounted again), and the card is kept.
TEST(Pass3Test, NoCopyIsKeptInTheFolderAnUnmountedCacheDriveLeftBehind) {
    UploadRig rig;
    rig.cardFile("DCIM/a.MP4", "abc");
    const fs::path point = rig.root / "volumes/FCACHE";
    const fs::path area = point / "Ferrow";
    // The folder exists and can be written to, so a plain test for existence would accept it. Only
    // the recorded drive identity tells it apart from the mounted drive.
    fs::create_directories(area);
    auto s = rig.settings(rig.localTarget());
    s.prefs = JSONFileStore(rig.support / "prefs.json");
    // The repository comes from the preferences alone here; the settings name none. The saved
    // drive has the right mount point but the device /dev/loop-gone, which does not back this
    // folder, so the drive counts as not mounted.
    EXPECT_TRUE(s.prefs->save(JSONObject{{"local_repo_enabled", true},
                                         {"local_repo_path", area.string()},
                                         {"storage_area", area.string()},
                                         {"storage_area_drive", DriveIdentity{point.string(), "/dev/loop-gone", ""}.json()}}));
    rig.open(std::move(s));
    const auto st = rig.stage();
    Pass3 pass3(rig.session);
    EXPECT_TRUE(pass3.transferPass3(st.src, DestinationCheck::destination(*rig.session, st.src), st.staging,
                                    st.localDCIM, st.fingerprint));
    EXPECT_TRUE(pass3.localCopyFailed());
    EXPECT_TRUE(contains(rig.logText(), "Cached copy ✗ — the cache drive " + area.string() +
                                            " is not mounted. Working copy kept; the card will NOT be wiped and is "
                                            "not marked as done."))
        << rig.logText();
    EXPECT_FALSE(fs::exists(area / "Upload Cache")) << "nothing kept in the bare folder";
    EXPECT_TRUE(fs::exists(st.localDCIM / "a.MP4"));
}

TEST(Pass3Test, LocalCopiesSwitchedOffDuringTheRun) {
    // The run either began with a repository in its settings or without one. The preferences say
    // "off" in both cases, but only the first run has something to switch off, so only that one
    // logs the message.
    for (const bool configured : {true, false}) {
        UploadRig rig;
        rig.cardFile("DCIM/a.MP4", "abc");
        auto s = rig.settings(rig.localTarget());
        if (configured) s.localRepo = rig.root / "repo";
        s.prefs = JSONFileStore(rig.support / "prefs.json");
        // The path saved next to the "off" switch must have no effect: the copy is skipped
        // whatever it says.
        EXPECT_TRUE(s.prefs->save(JSONObject{{"local_repo_enabled", false}, {"local_repo_path", "~/ignored"}}));
        rig.open(std::move(s));
        const auto st = rig.stage();
        Pass3 pass3(rig.session);
        ASSERT_TRUE(pass3.transferPass3(st.src, DestinationCheck::destination(*rig.session, st.src), st.staging,
                                        st.localDCIM, st.fingerprint));
        EXPECT_EQ(rig.records("local_copy").at(0).getString("outcome"), "skipped");
        EXPECT_EQ(contains(rig.logText(), "Accelerated Caching was switched off during this run — honouring that."),
                  configured);
        // The repository folder was never created beforehand, so its absence shows that the
        // skipped step did not even prepare it.
        EXPECT_FALSE(fs::exists(rig.root / "repo"));
    }
    // Switched on with a path: that path wins; "~" is the home folder.
    UploadRig rig;
    auto s = rig.settings(rig.localTarget());
    s.prefs = JSONFileStore(rig.support / "prefs.json");
    EXPECT_TRUE(s.prefs->save(JSONObject{{"local_repo_enabled", true}, {"local_repo_path", "~/Footage"}}));
    rig.open(std::move(s));
    // No folder is transferred here. liveLocalRepo() is asked directly and answers from the
    // preferences, as the settings hold no repository.
    Pass3 pass3(rig.session);
    EXPECT_EQ(pass3.liveLocalRepo(), fs::path(std::string(std::getenv("HOME")) + "/Footage"));
}

TEST(Pass3Test, FolderCardsLoseTheirDotItemsBeforeUpload) {
    UploadRig rig;
    rig.cardFile("DCIM/clip.MP4", "clip");
    rig.cardFile("DCIM/.DS_Store", "finder");
    rig.cardFile("DCIM/._clip.MP4", "fork");
    rig.cardFile("DCIM/.clip.MP4.icloud", "placeholder stays");
    // The card's name, "My Folder", also becomes a level of the destination path, as the landed
    // folder below shows.
    rig.open(rig.settings(rig.localTarget()), "fpv", "My Folder");
    const auto st = rig.stage();
    Pass3 pass3(rig.session);
    ASSERT_TRUE(pass3.transferPass3(st.src, DestinationCheck::destination(*rig.session, st.src), st.staging,
                                    st.localDCIM, st.fingerprint));
    const fs::path landed = rig.destRoot / "FPV/pilot-7/My Folder/20240501/DCIM";
    EXPECT_TRUE(fs::exists(landed / "clip.MP4"));
    EXPECT_FALSE(fs::exists(landed / ".DS_Store"));
    EXPECT_FALSE(fs::exists(landed / "._clip.MP4"));
    // Two items are counted, .DS_Store and ._clip.MP4. The .icloud placeholder also starts with a
    // dot but is not among those removed.
    EXPECT_TRUE(contains(rig.logText(), "Dot files removed from the staged copy before upload: 2 ("));
}

// The limit counts characters as a reader sees them, not bytes or code points. Cutting by bytes
// could split a UTF-8 sequence or part an accent from its letter. A text shorter than the limit
// comes back whole.
TEST(Pass3Test, ReasonsAreCutAtUserPerceivedCharacters) {
    EXPECT_EQ(Pass3::firstCharacters("abc", 2), "ab");
    EXPECT_EQ(Pass3::firstCharacters("abc", 5), "abc");
    // "e" + combining acute is one character; so is a flag of two regional
    // indicators.
    EXPECT_EQ(Pass3::firstCharacters("e\u0301x", 1), "e\u0301");
    EXPECT_EQ(Pass3::firstCharacters("\U0001F1E9\U0001F1EAz", 1), "\U0001F1E9\U0001F1EA");
    EXPECT_EQ(Pass3::firstCharacters(std::string(300, 'm'), 200), std::string(200, 'm'));
}

// The destination folder is on another file system than the one the
// preflight found (its drive pulled, another mounted in its place): nothing
// goes there, and the staged copy stays.
TEST(Pass3Test, NothingGoesToADestinationOnAnotherFileSystemThanAtThePreflight) {
    UploadRig rig;
    rig.cardFile("DCIM/a.MP4", "a");
    rig.open("fpv");
    const auto st = rig.stage();
    const auto here = LocalDestination::fileSystemOf(rig.destRoot.string());
    ASSERT_TRUE(here);
    // Nothing is moved on disk. The session is told that the preflight saw a device number one
    // higher than the real one, so the comparison with the present file system must fail.
    rig.session->destinationDrive().note(LocalDestination::FileSystemID{here->device + 1, here->mountID});

    Pass3 pass3(rig.session);
    EXPECT_FALSE(pass3.transferPass3(st.src, DestinationCheck::destination(*rig.session, st.src), st.staging,
                                     st.localDCIM, st.fingerprint));
    EXPECT_TRUE(contains(rig.logText(), "is no longer on the drive it was on when the run began")) << rig.logText();
    const auto done = rig.records("pass3_complete");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].getString("reason"), "destination_left_its_drive");
    // The refusal comes before anything is created, so not even the lane's folder appears at the
    // destination.
    EXPECT_FALSE(fs::exists(rig.destRoot / "FPV"));
    EXPECT_TRUE(fs::exists(st.localDCIM / "a.MP4"));

    // Found where it was: the same folder goes up.
    rig.session->destinationDrive().note(here);
    EXPECT_TRUE(pass3.transferPass3(st.src, DestinationCheck::destination(*rig.session, st.src), st.staging,
                                    st.localDCIM, st.fingerprint))
        << rig.logText();
}

// The folders of a card run are recorded together once the run is done:
// each ledger is written (and flushed) once for all of them, and a ledger
// that cannot be written is still told for every folder, whose staged
// copies all stay.
TEST(Pass3Test, FoldersFinishedTogetherWriteEachLedgerOnce) {
    for (const bool ledgerRefused : {false, true}) {
        SCOPED_TRACE(ledgerRefused ? "the transfer ledger cannot be written" : "both ledgers written");
        UploadRig rig;
        rig.cardFile("DCIM/100MEDIA/DJI_0001.MP4", "first folder");
        rig.cardFile("PRIVATE/M4ROOT/DCIM/100MSDCF/C0001.MP4", "second folder");
        // A folder where the ledger goes cannot be replaced by a file.
        if (ledgerRefused) fs::create_directories(rig.support / "transfer-ledger.json" / "x");
        rig.open("fpv");
        const auto first = rig.stage("DCIM"), second = rig.stage("PRIVATE/M4ROOT/DCIM");
        Pass3 pass3(rig.session);
        // Must be set before the first transfer. Each transfer then leaves its ledger entries and
        // its staged copy for later: finish() writes the entries of all folders, and
        // removeStaging() clears the copies.
        pass3.deferCleanup = true;
        const FileLedger scan(rig.support / "unused.json");
        for (const auto* st : {&first, &second}) {
            FolderFindings found;
            found.scannedClips = scan.scan(st->src);
            ASSERT_EQ(found.scannedClips.size(), 1u);
            ASSERT_TRUE(pass3.transferPass3(st->src, DestinationCheck::destination(*rig.session, st->src),
                                            st->staging, st->localDCIM, st->fingerprint, "", std::nullopt, found))
                << rig.logText();
        }
        // Created only after both transfers, so it counts the writes of finish() and
        // removeStaging() and nothing from the uploads.
        LedgerRewrites rewrites;
        // The result is true even when the transfer ledger cannot be written. That failure shows
        // in the log and in the staged copies that stay.
        EXPECT_TRUE(pass3.finish(false));
        // The staged copies go only once the run has told its verdict.
        for (const auto* st : {&first, &second}) EXPECT_TRUE(fs::exists(st->localDCIM));
        pass3.removeStaging();
        // With the ledger refused the count is 0, so no temporary file was written for it. The
        // file ledger is still written once, since one refused ledger does not hold back the
        // other.
        EXPECT_EQ(rewrites.of("transfer-ledger.json"), ledgerRefused ? 0u : 1u);
        EXPECT_EQ(rewrites.of("transfer-files.json"), 1u);
        const std::string files = readFile(rig.support / "transfer-files.json");
        // The sizes again prove the entries: "first folder" has 12 bytes and "second folder" 13.
        // Both must be present after a single rewrite, so the folders were gathered and not
        // written over one another.
        EXPECT_TRUE(contains(files, "DJI_0001.MP4|12|")) << files;
        EXPECT_TRUE(contains(files, "C0001.MP4|13|")) << files;
        const std::string log = rig.logText();
        for (const auto* st : {&first, &second}) {
            // The wipe supplies the name a folder is recorded under, so the test uses the same key
            // for the nested PRIVATE folder as the ledger and the log do.
            const std::string key = rig.session->wipe().key(st->src);
            EXPECT_EQ(rig.settings(std::nullopt).ledger.isUploaded("CARD", key, st->fingerprint), !ledgerRefused)
                << key;
            EXPECT_EQ(fs::exists(st->localDCIM), ledgerRefused) << key;
            EXPECT_EQ(contains(log, "Ledger ✗ — could not record " + key + " in " +
                                        (rig.support / "transfer-ledger.json").string() +
                                        " — the staged copy is kept."),
                      ledgerRefused)
                << log;
        }
    }
}

// A card file goes up proven only with the card's footage: a file no stamp
// rewrote must be at the destination with the MD5 its proof took; a
// stamped one with the MD5 of the bytes the stamp left (read right after
// it), and those must hold all the card's file that the stamp does not mean
// to change (the sample tables as well as the media data). Whether rclone's
// check compared the MD5 itself or (checking by download) the destination
// is asked for it, a break keeps the card file, named, and records nothing.
TEST(Pass3Test, OnlyTheCardsFootageAtTheDestinationProvesAnUpload) {
    struct Case {
        const char* name;
        bool strictCheck;  // the check downloads: no MD5 of its own
        bool stamp;        // the stamping rewrote the clip (exiftool)
        const char* damage;  // after the proof (and the stamp): "", "metadata", "footage" or "stsz"
        // The stamp's read came after the damage (as if the rewrite itself
        // had changed those bytes), not before it.
        bool damagedByTheStamp;
        const char* reason;  // of the break; none: proven
    };
    const Case cases[] = {
        {"unchanged", false, false, "", false, nullptr},
        {"unchanged, checked by download", true, false, "", false, nullptr},
        {"stamped", false, true, "", false, nullptr},
        {"stamped, checked by download", true, true, "", false, nullptr},
        {"one footage byte changed", false, false, "footage", false,
         "the destination holds other bytes than the card's"},
        {"the same, checked by download", true, false, "footage", false,
         "the destination holds other bytes than the card's"},
        {"one metadata byte changed, no stamp", false, false, "metadata", false,
         "the destination holds other bytes than the card's"},
        {"stamped, then one footage byte changed in place, its identity put back", false, true, "footage", false,
         "the destination holds other bytes than the stamped copy"},
        {"stamped, then one sample-size byte changed in place, its identity put back", false, true, "stsz", false,
         "the destination holds other bytes than the stamped copy"},
        {"the same, checked by download", true, true, "stsz", false,
         "the destination holds other bytes than the stamped copy"},
        {"stamped with other footage", false, true, "footage", true,
         "its footage in the stamped copy differs from the card's"},
        {"stamped with another sample-size table", false, true, "stsz", true,
         "its footage in the stamped copy differs from the card's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadRig rig;
        makeClip((rig.mount / "DCIM/100MEDIA/DJI_0001.MP4").string(), true);
        // The subtitle file travels beside the clip and is never damaged or stamped. It shows that
        // a break is reported for the clip alone.
        rig.cardFile("DCIM/100MEDIA/DJI_0001.SRT", "1\n00:00:00,000 --> 00:00:00,033\nF/2.8\n");
        RcloneTarget target = rig.localTarget();
        target.strictCheck = c.strictCheck;
        EngineSettings settings = rig.settings(target);
        settings.proofLedger = ProofLedger(rig.support / "transfer-proofs.json", "dest");
        rig.open(std::move(settings));
        const auto st = rig.stage();
        // What the proving read takes of each staged file.
        FolderFindings found;
        std::map<std::string, std::string> sha256;
        for (const char* rel : {"100MEDIA/DJI_0001.MP4", "100MEDIA/DJI_0001.SRT"}) {
            const fs::path staged = st.localDCIM / rel;
            const auto hash = ContentHash::ofFile(staged);
            ASSERT_TRUE(hash);
            // Where mediaApart() says so, the media gets a digest of its own, so that later
            // changes to the metadata can be told from changes to the footage. For other files the
            // digest is marked as covering the whole file.
            const bool apart = ProvenContent::mediaApart(rel);
            found.cardContent.emplace(
                rel, ProvenContent::of(*PackedContentHash::of(*hash), *FileIdentity::of(staged),
                                       apart ? MediaPayload::ofFile(staged) : MediaDigest{{}, MediaDigest::Of::whole}));
            sha256.emplace(rel, hash->sha256);
        }
        // Hands the wipe the SHA-256 of both files as staged, taken before the stamp or the damage
        // below.
        rig.session->wipe().noteContent(st.src, sha256);
        const fs::path clip = st.localDCIM / "100MEDIA/DJI_0001.MP4";
        if (c.stamp) {
            // The stamp writes only XMP tags, so the file's MD5 changes while its footage should
            // not. The read follows at once, because its digests must describe the bytes the stamp
            // left and nothing later.
            exifWrite(clip.string(), {"-XMP-dc:Rights=© 2026 Pilot", "-XMP:SerialNumber=1581F6Q8X24BT00G0123", "-m"});
            const auto stamped = StampedFile::read(clip);
            ASSERT_TRUE(stamped && stamped->hash && stamped->media.known());
            found.rewrittenByStamping.emplace("100MEDIA/DJI_0001.MP4", *stamped);
        }
        if (*c.damage) {
            std::string bytes = readFile(clip);
            const std::string_view damage = c.damage;
            // The offsets count from the start of the four-letter box name. "mdat" + 300 lies 296
            // bytes past the name. In "stsz", 4 bytes of name and 12 of version, sample size and
            // count come first, and + 3 picks the lowest byte of the first table entry. "ftyp" + 5
            // is the second letter of the brand.
            const std::size_t at = damage == "footage" ? bytes.find("mdat") + 300
                                   : damage == "stsz"  ? bytes.find("stsz") + 4 + 12 + 3  // the first sample's size
                                                       : bytes.find("ftyp") + 5;
            ASSERT_LT(at, bytes.size());
            // Flipping the lowest bit changes the byte for certain and keeps the file's length, so
            // a check of sizes alone could not notice it.
            bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
            const auto before = *FileIdentity::of(clip);
            const auto time = fs::last_write_time(clip);
            writeFile(clip, bytes);
            // The old modification time is put back and the inode is checked, so the damaged file
            // still looks like the one that was read before. Only its content can give it away.
            fs::last_write_time(clip, time);
            ASSERT_EQ(FileIdentity::of(clip)->inode, before.inode);
            if (c.stamp) {
                StampedFile& stamped = found.rewrittenByStamping.at("100MEDIA/DJI_0001.MP4");
                if (c.damagedByTheStamp) {
                    // The record is read again after the damage, so its MD5 matches what reaches
                    // the destination. The break can then only be found by comparing the stamped
                    // footage with the card's.
                    stamped = *StampedFile::read(clip);
                } else {
                    // A flip below the file system keeps the file's identity
                    // whole: the stamp's record follows it there, its digests
                    // stay those of the stamp.
                    stamped.file = *FileIdentity::of(clip);
                }
            }
        }
        // Taken before the transfer, to show afterwards that the card's own file was not touched
        // by a failed proof.
        const std::string card = readFile(rig.mount / "DCIM/100MEDIA/DJI_0001.MP4");

        Pass3 pass3(rig.session);
        const bool ok = pass3.transferPass3(st.src, DestinationCheck::destination(*rig.session, st.src), st.staging,
                                            st.localDCIM, st.fingerprint, "", std::nullopt, found);
        const auto log = rig.logText();
        const std::string keep = rig.session->wipe().reasonToKeep(st.src, "100MEDIA/DJI_0001.MP4");
        // In the proven cases the clip may leave the card and is entered in the proof ledger. The
        // checks after this block are for breaks only.
        if (!c.reason) {
            EXPECT_TRUE(ok) << log;
            EXPECT_EQ(keep, "") << log;
            EXPECT_TRUE(contains(ledgerText(rig, "transfer-proofs.json"), "DJI_0001.MP4")) << log;
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(keep, "") << "the card file may not go";
        EXPECT_EQ(readFile(rig.mount / "DCIM/100MEDIA/DJI_0001.MP4"), card);
        EXPECT_TRUE(contains(log, std::string("PASS 3 ✗ — DCIM/100MEDIA/DJI_0001.MP4: ") + c.reason)) << log;
        EXPECT_FALSE(contains(log, "PASS 3 ✓")) << log;
        // The proof ledger may not exist at all after a break, so it is only read when it is
        // there. Either way the clip must not be named in it.
        EXPECT_FALSE(fs::exists(rig.support / "transfer-proofs.json") &&
                     contains(ledgerText(rig, "transfer-proofs.json"), "DJI_0001.MP4"))
            << "recorded as proven";
        const auto broken = rig.records("footage_not_proven");
        ASSERT_EQ(broken.size(), 1u);
        // The record names the file relative to the source folder, while footageNotProven() puts
        // the folder's key, DCIM, in front. Both must give the same reason, and the single entry
        // shows that the subtitle file passed.
        EXPECT_EQ(broken[0].getString("file"), "100MEDIA/DJI_0001.MP4");
        EXPECT_EQ(pass3.footageNotProven(),
                  (std::vector<std::pair<std::string, std::string>>{
                      {"DCIM/100MEDIA/DJI_0001.MP4", broken[0].getString("reason").value_or("")}}));
    }
}
