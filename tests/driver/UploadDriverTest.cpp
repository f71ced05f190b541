// Integration tests of the upload end of a run: whole cards through
// ferrow-driver with real rsync and rclone, to a local folder and to a
// loopback S3 bucket.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/ProcessRunner.hpp"
#include "DriverRun.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/S3TestServer.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// A card with clips in two folders, a subtitle file, a name that rclone
// file lists must keep as it is, and a name outside ASCII.
std::string uploadCard(const TempFolder& t, const std::string& name, std::size_t clipBytes = 20000) {
    t.file("cards/" + name + "/DCIM/100MEDIA/DJI_0001.MP4", std::string(clipBytes, 'a'));
    t.file("cards/" + name + "/DCIM/100MEDIA/DJI_0001.SRT", "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
    t.file("cards/" + name + "/DCIM/101MEDIA/#DJI 0002.JPG", "still");
    t.file("cards/" + name + "/DCIM/101MEDIA/caf\u00e9.JPG", "composed");
    return t / ("cards/" + name);
}

const std::set<std::string> kCardFiles = {"DCIM/100MEDIA/DJI_0001.MP4", "DCIM/100MEDIA/DJI_0001.SRT",
                                          "DCIM/101MEDIA/#DJI 0002.JPG", "DCIM/101MEDIA/caf\u00e9.JPG"};

// The one date folder of a card at the destination (module/pilot/card/date).
fs::path landing(const fs::path& dest, const std::string& cardName) {
    std::vector<fs::path> found;
    if (fs::exists(dest))
        for (const auto& e : fs::recursive_directory_iterator(dest))
            if (e.is_directory() && e.path().parent_path().filename() == cardName) found.push_back(e.path());
    EXPECT_EQ(found.size(), 1u) << "the card landed in exactly one place";
    return found.empty() ? fs::path() : found.front();
}

// rclone processes still running (not yet dead) whose command line names
// something below `root`.
int rcloneRunningUnder(const std::string& root) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = readFile(e.path() / "cmdline");
        for (auto& c : cmdline)
            if (c == '\0') c = ' ';
        if (!has(cmdline, "rclone") || !has(cmdline, root)) continue;
        const std::string stat = readFile(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') ++n;
    }
    return n;
}

fs::path supportFolder(const TempFolder& t) { return t / "home/Application Support/ferrow"; }

void writeUploadPrefs(const TempFolder& t, const JSONObject& prefs) {
    t.file("home/Application Support/ferrow/prefs.json", prefs.dumps(2));
}

TEST(UploadDriver, ACardLandsInAFolderWithItsMarkersLogsAndLedgerThenIsSkippedOnReinsert) {
    TempFolder t;
    const std::string sd = uploadCard(t, "SD1");
    const DriverRun run = runDriver({"--home", t / "home", "--card", sd, "--dest-folder", t / "dest"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded.")) << run.out;
    EXPECT_TRUE(has(run.out, "✓ Safe to format SD1 in-camera."));

    const fs::path at = landing(t / "dest", "SD1");
    for (const auto& f : kCardFiles) EXPECT_TRUE(readFile(at / f) == readFile(fs::path(sd) / f)) << f;
    EXPECT_EQ(readFile(at / ".ferrow.done"), "ferrow .ferrow.done\n");
    EXPECT_EQ(readFile(at / ".ferrow.uploading"), "ferrow .ferrow.uploading\n");
    bool log = false, jsonl = false;
    for (const auto& name : fileSet(at)) {
        log = log || (name.rfind("offload-SD1-", 0) == 0 && fs::path(name).extension() == ".log");
        jsonl = jsonl || (name.rfind("offload-SD1-", 0) == 0 && fs::path(name).extension() == ".jsonl");
    }
    EXPECT_TRUE(log && jsonl) << "the run's logs are uploaded beside the card";
    const auto ledger = parseJSONObject(readFile(supportFolder(t) / "transfer-ledger.json"));
    ASSERT_TRUE(ledger);
    ASSERT_EQ(ledger->size(), 1u);
    EXPECT_EQ(ledger->items[0].first.rfind("SD1/DCIM@d:", 0), 0u);
    EXPECT_TRUE(fileSet(supportFolder(t) / "staging").empty()) << "the staged copy is cleaned";
    EXPECT_FALSE(has(run.out, "Note: could not tidy"));
    EXPECT_EQ(fileSet(sd), kCardFiles) << "nothing was asked to be deleted";

    // The same card again: recognised, nothing uploaded.
    const auto before = fileSet(t / "dest");
    const DriverRun again = runDriver({"--home", t / "home", "--card", sd, "--dest-folder", t / "dest"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(has(again.err, "[driver] SD1: run finished — alreadyUploaded(deleted: false)")) << again.err;
    EXPECT_FALSE(has(again.out, "PASS 3"));
    EXPECT_EQ(fileSet(t / "dest"), before);
}

TEST(UploadDriver, ACardLandsInALoopbackS3Bucket) {
    test::S3TestServer server({"footage"});
    TempFolder t;
    const std::string sd = uploadCard(t, "SD2");
    writeUploadPrefs(t, JSONObject{{"upload_method", "s3_custom"},
                             {"s3", JSONObject{{"endpoint", server.endpoint()},
                                               {"bucket", "footage"},
                                               {"prefix", "ingest"},
                                               {"path_style", true},
                                               {"access_key", test::S3TestServer::kAccessKey}}},
                             {"show_card_preview", false}});
    const DriverRun run =
        runDriver({"--home", t / "home", "--card", sd}, {{"FERROW_S3_SECRET", test::S3TestServer::kSecretKey}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "PASS 3 ✓ — upload complete and checksum-verified on "));
    EXPECT_TRUE(has(run.out, "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded."));
    const auto keys = fileSet(fs::path(server.dataDir()) / "footage");
    auto key = [&](const std::string& suffix) {
        for (const auto& k : keys)
            if (k.rfind("ingest/", 0) == 0 && has(k, "/SD2/") && has(k, suffix)) return true;
        return false;
    };
    for (const auto& f : kCardFiles) EXPECT_TRUE(key("/" + f)) << f;
    EXPECT_TRUE(key("/.ferrow.done"));
    EXPECT_TRUE(key(".jsonl"));
}

TEST(UploadDriver, AnUnreachableDestinationStopsTheRunBeforeAnythingIsCopied) {
    TempFolder t;
    const std::string sd = uploadCard(t, "SD3");
    const std::string missing = t / "unplugged/share";
    writeUploadPrefs(t, JSONObject{{"upload_method", "local_folder"}, {"local_folder", missing}, {"show_card_preview", false}});
    const DriverRun run = runDriver({"--home", t / "home", "--card", sd});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run.out, "ERROR: Cannot reach Folder · share — The folder “" + missing + "” isn't there."))
        << run.out;
    EXPECT_TRUE(has(run.err, "cannotReachServer")) << run.err;
    EXPECT_FALSE(has(run.out, "PASS 1"));
    EXPECT_EQ(fileSet(sd), kCardFiles);
    EXPECT_TRUE(fileSet(supportFolder(t) / "staging").empty());
}

TEST(UploadDriver, ARunKilledDuringPass3FinishesWhenStartedAgain) {
    TempFolder t;
    const std::string sd = uploadCard(t, "SD4", 6'000'000);
    // The real rclone, slowed down so that the upload is still running when
    // the driver is killed.
    const std::string slow = (t / "bin/rclone").string();
    writeExecutable(slow, "#!/bin/sh\nexec /usr/bin/rclone \"$@\" --bwlimit 1M\n");
    bool killed = false;
    const DriverRun first = runDriver({"--home", t / "home", "--card", sd, "--dest-folder", t / "dest"},
                                {{"FERROW_RCLONE", slow}}, [&](const std::string& out, ChildHandle& driver) {
                                    // Killed while its rclone sends the folder
                                    // (sent ahead while the card is read again,
                                    // or by pass 3 proper).
                                    if (killed || !has(out, "PASS 3 ▶ ")) return;
                                    if (!test::eventually([&] { return rcloneRunningUnder(t.path()) > 0; }, 30))
                                        return;
                                    killed = ::kill(driver.pid(), SIGKILL) == 0;
                                });
    ASSERT_TRUE(killed) << first.out;
    // The upload died with the run: it cannot go on writing into the
    // destination while the next run uploads and checks the same files.
    EXPECT_TRUE(test::eventually([&] { return rcloneRunningUnder(t.path()) == 0; }))
        << "an rclone of the killed run is still running";
    EXPECT_EQ(first.status, 128 + SIGKILL);
    EXPECT_FALSE(has(first.out, "PASS 3 ✓")) << "killed before the upload was done";
    EXPECT_EQ(fileSet(sd), kCardFiles);
    // The card is taken out and put back: the killed driver could not take
    // its stand-in volume away itself.
    fs::remove(t / "home/Volumes/SD4");

    const DriverRun second = runDriver({"--home", t / "home", "--card", sd, "--dest-folder", t / "dest"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_TRUE(has(second.out, "SUCCESS ✓")) << second.out;
    const fs::path at = landing(t / "dest", "SD4");
    std::set<std::string> uploaded;
    for (const auto& f : fileSet(at))
        if (f.rfind("DCIM/", 0) == 0) uploaded.insert(f);
    EXPECT_EQ(uploaded, kCardFiles) << "nothing lost, nothing extra";
    for (const auto& f : kCardFiles) EXPECT_TRUE(readFile(at / f) == readFile(fs::path(sd) / f)) << f;
    EXPECT_TRUE(fileSet(supportFolder(t) / "staging").empty());
}

// The scratch files below a temporary folder, by name (each process keeps
// its own in a folder of its own there).
std::set<std::string> scratchFilesIn(const fs::path& temp) {
    std::set<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec) && it->path().filename().string().rfind("ferrow-", 0) == 0)
            found.insert(it->path().lexically_relative(temp).string());
    return found;
}

// Another copy of the program that starts in a PID namespace of its own and
// shares the temporary folder sees every process id of the running offload
// as gone. The offload's scratch files (the upload's file list above all,
// which the check reads again) stay all the same, and the offload ends as it
// would alone.
TEST(UploadDriver, AnotherCopyStartingInItsOwnPidNamespaceLeavesARunningOffloadItsScratchFiles) {
    TempFolder t;
    const std::string sd = uploadCard(t, "SD7", 6'000'000);
    const fs::path temp = t / "tmp";
    fs::create_directories(temp);
    // The real rclone, slowed down so that the upload runs while the other
    // copy starts.
    const std::string slow = (t / "bin/rclone").string();
    writeExecutable(slow, "#!/bin/sh\nexec /usr/bin/rclone \"$@\" --bwlimit 512k\n");
    bool started = false;
    ProcessResult other;
    std::set<std::string> before, after;
    const DriverRun run = runDriver(
        {"--home", t / "home", "--card", sd, "--dest-folder", t / "dest"}, {{"FERROW_RCLONE", slow}, {"TMPDIR", temp}},
        [&](const std::string& out, ChildHandle&) {
            // The slow copy runs once the folder is sent (ahead of its check).
            if (started || !has(out, "PASS 3 ▶ Sending ")) return;
            if (!test::eventually([&] { return rcloneRunningUnder(t.path()) > 0; }, 60)) return;
            before = scratchFilesIn(temp);
            started = true;
            // The other copy goes as far as its start's clean-up, and then
            // finds no card.
            ProcessOptions options;
            options.environment = ProcessRunner::currentEnvironment();
            (*options.environment)["TMPDIR"] = temp.string();
            other = ProcessRunner::run("/usr/bin/unshare",
                                       {"--pid", "--fork", "--mount-proc", FERROW_DRIVER, "--home",
                                        (t / "other-home").string(), "--card", (t / "no-card").string()},
                                       120, options);
            after = scratchFilesIn(temp);
        });
    ASSERT_TRUE(started) << run.out;
    if (has(other.stderrText, "unshare failed") || has(other.stderrText, "Operation not permitted"))
        SKIP_OUTSIDE_CI() << "cannot make a PID namespace here: " << other.stderrText;
    ASSERT_TRUE(has(other.stderrText, "[driver] no-card: no run")) << other.stdoutText << other.stderrText;
    std::set<std::string> lists;
    for (const auto& name : before)
        if (name.ends_with(".files-from")) lists.insert(name);
    ASSERT_FALSE(lists.empty()) << "the running upload has its file list";
    for (const auto& name : before)
        if (!name.ends_with(".sentinel")) {
            EXPECT_TRUE(after.count(name)) << name << " was removed";
        }
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded.")) << run.out;
    const fs::path at = landing(t / "dest", "SD7");
    for (const auto& f : kCardFiles) EXPECT_TRUE(readFile(at / f) == readFile(fs::path(sd) / f)) << f;
    EXPECT_TRUE(scratchFilesIn(temp).empty()) << "the offload's own files went with it";
}

TEST(UploadDriver, ARequestedWipeWaitsForTheConfirmedUpload) {
    TempFolder t;
    const std::string sd = uploadCard(t, "SD5");
    const DriverRun run = runDriver({"--home", t / "home", "--card", sd, "--dest-folder", t / "dest", "--answer",
                               "mission=delete"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(fs::path(sd) / "DCIM"));
    const auto at = [&](const std::string& s) { return run.out.find(s); };
    ASSERT_NE(at("✓ Deleted DCIM/ from SD5"), std::string::npos) << run.out;
    // Pass 3 proper: the folder may have been sent while the card was read
    // a second time, before the card was held; it is checked only now.
    EXPECT_LT(at("Holding card for deletion after upload confirms…"), at("PASS 3 ▶ Upload to"));
    EXPECT_LT(at("PASS 3 ✓"), at("Writing sentinel .ferrow.done…"));
    EXPECT_LT(at("Writing sentinel .ferrow.done…"), at("✓ Deleted DCIM/ from SD5"));
    EXPECT_LT(at("✓ Deleted DCIM/ from SD5"), at("Ejecting SD5…"));
    const fs::path landed = landing(t / "dest", "SD5");
    for (const auto& f : kCardFiles) EXPECT_TRUE(fs::exists(landed / f)) << f;
}

TEST(UploadDriver, AWriteProtectedCardIsNotWipedAndTheRunSaysSo) {
    TempFolder t;
    const std::string mount = t / "cards/SD6";
    test::TmpfsMount volume(mount, "size=8m");
    if (!volume.mounted()) SKIP_OUTSIDE_CI() << "cannot mount a volume here: " << volume.error();
    uploadCard(t, "SD6");
    // The card's lock switch: the volume is mounted read-only.
    ASSERT_EQ(::mount("tmpfs", mount.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=8m"), 0);
    const DriverRun run = runDriver({"--home", t / "home", "--card", mount, "--dest-folder", t / "dest", "--answer",
                               "mission=delete"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "⚠ SD6 is write-protected (read-only), so DCIM could not be deleted. Everything is "
                             "uploaded and verified; check the card's lock switch before reusing it."))
        << run.out;
    EXPECT_TRUE(has(run.err, "notify: Ferrow — Card Is Write-Protected ⚠")) << run.err;
    EXPECT_EQ(fileSet(mount), kCardFiles);
    for (const auto& f : kCardFiles) EXPECT_TRUE(fs::exists(landing(t / "dest", "SD6") / f)) << f;
}

}  // namespace
}  // namespace ferrow

namespace ferrow {
namespace {

using namespace test;

// What becomes of a damaged or linked transfer ledger is said in the run's
// log, the lines the app's log view shows.
TEST(UploadDriver, ADamagedOrLinkedLedgerIsToldInTheLog) {
    TempFolder t;
    const std::string sd = uploadCard(t, "SD1");
    const fs::path ledger = t / "home/Application Support/ferrow/transfer-ledger.json";
    t.file("home/Application Support/ferrow/transfer-ledger.json", "{\"SD0/DCIM\": \"ab");
    const DriverRun run = runDriver({"--home", t / "home", "--card", sd, "--dest-folder", t / "dest"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "Ledger — transfer-ledger.json was damaged: set aside as " + ledger.string() +
                                 ".corrupt-"))
        << run.out;
    const auto rebuilt = parseJSONObject(readFile(ledger));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->size(), 1u);

    // A link in the ledger's place is refused, named, and left as it is.
    TempFolder u;
    const std::string card = uploadCard(u, "SD2");
    const fs::path elsewhere = u / "elsewhere.json";
    u.file("elsewhere.json", "{}");
    const fs::path linked = u / "home/Application Support/ferrow/transfer-ledger.json";
    fs::create_directories(linked.parent_path());
    fs::create_symlink(elsewhere, linked);
    const DriverRun refused = runDriver({"--home", u / "home", "--card", card, "--dest-folder", u / "dest"});
    EXPECT_TRUE(has(refused.out, "Ledger ✗ — " + linked.string() + " is a symbolic link; it is left as it is and "
                                 "nothing is recorded through it."))
        << refused.out;
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(readFile(elsewhere), "{}");
}

}  // namespace
}  // namespace ferrow

namespace ferrow {
namespace {

using namespace test;

// The run's ".log" of a card: the one file the driver's home keeps for it.
std::string runLogOf(const TempFolder& t, const std::string& cardName) {
    std::string text;
    for (const auto& name : fileSet(t / "home/Logs"))
        if (fs::path(name).filename().string().rfind("offload-" + cardName + "-", 0) == 0 &&
            fs::path(name).extension() == ".log")
            text += readFile(t / "home/Logs" / name);
    return text;
}

// An upload rclone refuses says rclone's own reason in the run's log, and so
// does the upload of the run's logs that follows it to the same place.
TEST(UploadWords, AFailedUploadAndLogUploadSayRclonesReason) {
    TempFolder t;
    // Where a first card landed tells where a second one of the same pilot
    // goes: a file in the place of the second card's folder stops the copy.
    const std::string first = uploadCard(t, "SD8");
    const DriverRun landed = runDriver({"--home", t / "home", "--card", first, "--dest-folder", t / "dest"});
    ASSERT_EQ(landed.status, 0) << landed.out << landed.err;
    const fs::path pilotFolder = landing(t / "dest", "SD8").parent_path().parent_path();
    t.file(fs::relative(pilotFolder / "SD9", t.path()).string(), "a file where the card's folder goes");
    const std::string second = uploadCard(t, "SD9");

    const DriverRun run = runDriver({"--home", t / "home", "--card", second, "--dest-folder", t / "dest"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto lines = unstamped(run.out);
    EXPECT_TRUE(hasPrefix(lines, "  DCIM: upload failed — rclone: Failed to copy")) << run.out;
    EXPECT_TRUE(has(run.out, "not a directory")) << run.out;
    EXPECT_TRUE(hasPrefix(lines, "Warning: log upload failed — the run's logs: rclone: Failed to copy")) << run.out;
    EXPECT_TRUE(has(runLogOf(t, "SD9"), "upload failed — rclone: Failed to copy"));
}

// The check after an upload, in three ways it can fail: a file changed at
// the destination (the real check finds it, and what it said stays in the
// log), and rclone ended by a signal or a time limit while checking (told
// as such: no difference was found). Each is the real rclone, but for its
// end.
TEST(UploadWords, ACheckThatFailsIsToldByHowItEnded) {
    struct Case {
        const char* name;
        const char* onCheck;  // what the stand-in does once the copy has landed
        std::string line;
        std::string kept;     // in the .log, from rclone's own output
    };
    const std::vector<Case> cases{
        {"a difference", "printf x >> \"$f\"", "  DCIM: the verification found differences between this computer and ",
         "1 differences found"},
        {"killed", "kill -KILL $$", "  DCIM: the verification on ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const std::string sd = uploadCard(t, "SD10");
        const std::string rclone = (t / "bin/rclone").string();
        writeExecutable(rclone, "#!/bin/sh\n"
                                "if [ \"$1\" = check ]; then\n"
                                "  for f in " + (t / "dest").string() + "/*/*/SD10/*/DCIM/100MEDIA/DJI_0001.SRT; do\n"
                                "    if [ -f \"$f\" ]; then " + c.onCheck + "; fi\n"
                                "  done\n"
                                "fi\n"
                                "exec /usr/bin/rclone \"$@\"\n");
        const DriverRun run = runDriver({"--home", t / "home", "--card", sd, "--dest-folder", t / "dest"},
                                        {{"FERROW_RCLONE", rclone}});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        const auto lines = unstamped(run.out);
        EXPECT_TRUE(hasPrefix(lines, c.line)) << run.out;
        const std::string log = runLogOf(t, "SD10");
        if (!c.kept.empty()) {
            EXPECT_TRUE(has(log, c.kept)) << log;
        } else {
            bool told = false;
            for (const auto& l : lines)
                told = told || (l.rfind(c.line, 0) == 0 &&
                                l.ends_with(" was cut short — rclone was ended by signal 9 (Killed)"));
            EXPECT_TRUE(told) << run.out;
            EXPECT_FALSE(has(run.out, "found differences")) << run.out;
        }
        EXPECT_FALSE(has(run.out, "SUCCESS ✓")) << run.out;
        EXPECT_EQ(fileSet(sd), kCardFiles);
    }
}

// A card in the ledger whose destination cannot be checked when it comes
// back is not taken as already uploaded, and then not skipped as already
// transferred either: it is copied, proven and uploaded again.
TEST(UploadWords, ACardNotTakenAsAlreadyUploadedIsNotSkipped) {
    TempFolder t;
    const std::string sd = uploadCard(t, "SD11");
    const DriverRun first = runDriver({"--home", t / "home", "--card", sd, "--dest-folder", t / "dest"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    fs::remove(t / "home/Volumes/SD11");

    // The destination's listings end by a signal until the run has said
    // that it could not check the card; rclone is real otherwise.
    const fs::path down = t / "down";
    t.file("down", "");
    const std::string rclone = (t / "bin/rclone").string();
    writeExecutable(rclone, "#!/bin/sh\n"
                            "if [ -e " + down.string() + " ]; then\n"
                            "  case \"$1\" in lsf|md5sum|check) case \"$*\" in *--max-depth*) ;; *) kill -KILL $$;; esac;; esac\n"
                            "fi\n"
                            "exec /usr/bin/rclone \"$@\"\n");
    const DriverRun again = runDriver({"--home", t / "home", "--card", sd, "--dest-folder", t / "dest"},
                                      {{"FERROW_RCLONE", rclone}}, [&](const std::string& out, ChildHandle&) {
                                          if (has(out, "not taken as already uploaded")) fs::remove(down);
                                      });
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(has(again.out, " could not be checked now — the card is not taken as already uploaded.")) << again.out;
    EXPECT_FALSE(has(again.out, "SKIP ✓")) << again.out;
    EXPECT_FALSE(has(again.err, "already transferred — nothing to do")) << again.err;
    EXPECT_TRUE(has(again.out, "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded.")) << again.out;
}

}  // namespace
}  // namespace ferrow
