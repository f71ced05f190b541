// Integration tests: the real engine, run through ferrow-driver on folders
// standing in for cards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "destinations/UploadConfig.hpp"
#include "foundation/Fingerprint.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/ProcessRunner.hpp"
#include "DriverRun.hpp"
#include "support/JSONLines.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Counts matches that do not overlap, as the search goes on past the end of each one: "aa" is
// found twice in "aaaa". `part` must not be empty, or the position would never move forward and
// the loop would not end.
int countContaining(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The records of every ".jsonl" file of the home's log folder whose name
// starts with "offload-<card>-".
std::vector<JSONObject> records(const TempFolder& t, const std::string& card) {
    std::vector<JSONObject> out;
    const fs::path logs = t / "home/Logs/ferrow";
    // A run that ended before any log was written may leave no folder, and directory_iterator
    // throws on a missing path. An empty list lets a test state "no records" plainly.
    if (!fs::exists(logs)) return out;
    // The order of directory entries is unspecified, so records of two session files may come in
    // either order. The tests here count records or look for one by event; none relies on the
    // order between files.
    for (const auto& entry : fs::directory_iterator(logs)) {
        const std::string name = entry.path().filename().string();
        // The dash after the card name keeps "SD1" from also taking in the files of a card named
        // "SD10". The extension test leaves out the plain .log files, which are in the same
        // folder.
        if (name.rfind("offload-" + card + "-", 0) != 0 || entry.path().extension() != ".jsonl") continue;
        for (JSONObject& record : test::jsonlRecords(entry.path())) out.push_back(std::move(record));
    }
    return out;
}

// Copies the matching records in the order given, so the size of the result says how often an
// event was logged.
std::vector<JSONObject> recordsNamed(const std::vector<JSONObject>& all, const std::string& event) {
    std::vector<JSONObject> out;
    for (const JSONObject& r : all) {
        if (r.getString("event") == event) out.push_back(r);
    }
    return out;
}

// A card folder with one clip (not decoded by anything here).
std::string mediaCard(const TempFolder& t, const std::string& name) {
    // Both files lie in a single DCIM folder, which is why the tests expect "1 DCIM folder(s)" in
    // log lines. The content is the same for each card, so cards made here differ only by name.
    t.file("cards/" + name + "/DCIM/100MEDIA/DJI_0001.JPG", "not really a picture");
    t.file("cards/" + name + "/DCIM/100MEDIA/DJI_0002.MP4", "not really a clip");
    return t / ("cards/" + name);
}

TEST(Driver, HelpDocumentsTheCommandLine) {
    const DriverRun run = runDriver({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* part : {"--home DIR", "--card DIR", "--dest-folder DIR", "--answer KIND=VALUE", "mission=",
                             "alreadyUploaded=", "newSerial=", "derivative=", "largeCard", "nameCard=",
                             "nameDevice=", "slowLink=", "stagingShortage="}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part;
    }
    // Status 2 marks a refused command line, apart from the 1 that Driver::run returns when a card
    // did not end well. Here --home lacks its value; the next line gives an answer of an unknown
    // kind.
    EXPECT_EQ(runDriver({"--home"}).status, 2);
    EXPECT_EQ(runDriver({"--home", "/tmp/x", "--card", "/tmp/y", "--answer", "colour=blue"}).status, 2);
    // A question the driver cannot answer is refused, not left to its
    // default unseen.
    const DriverRun unscripted = runDriver({"--home", "/tmp/x", "--card", "/tmp/y", "--answer", "largeCard=ok"});
    EXPECT_EQ(unscripted.status, 2);
    EXPECT_NE(unscripted.err.find("largeCard is a notice the pilot only sees: it takes no answer"), std::string::npos)
        << unscripted.err;
}

// Four cards, each ending early for its own reason: only non-media files in DCIM, an empty DCIM, a
// volume without DCIM, and a folder card without DCIM. None is a success or already uploaded, so
// the exit status is 1.
TEST(Driver, VolumesSettleAreTestedAndEndEarlyWithoutMedia) {
    TempFolder t;
    t.file("cards/OTHERS/DCIM/100MEDIA/notes.txt", "x");
    t.file("cards/OTHERS/DCIM/100MEDIA/DJI_0001.LRF", "x");
    t.folder("cards/BARE/DCIM");
    t.file("cards/NOTACARD/stuff/readme.txt", "x");
    t.file("cards/FOLDER/stuff/readme.txt", "x");

    // NOTACARD and FOLDER hold the same content but are offered differently. The volume is ignored
    // before a run exists ("no run"), while the folder card gets a run, which ends as noDCIM under
    // its given name, FLD.
    const DriverRun run = runDriver({"--home", (t / "home").string(), "--card", (t / "cards/OTHERS").string(), "--card",
                                     (t / "cards/BARE").string(), "--card", (t / "cards/NOTACARD").string(),
                                     "--folder-card", "FLD=" + (t / "cards/FOLDER").string()});
    const auto out = unstamped(run.out);
    EXPECT_EQ(run.status, 1) << run.out << run.err;

    EXPECT_TRUE(hasLine(out, "New volume: OTHERS — settling 0s, then checking…")) << run.out;
    // The filesystem name depends on the machine running the test, so the line is matched by its
    // beginning and its closing parenthesis, not as a whole.
    bool confirmed = false;
    for (const std::string& line : out) {
        confirmed = confirmed || (line.rfind("OTHERS: card confirmed — DCIM found at DCIM/ (filesystem: ", 0) == 0 &&
                                  line.back() == ')');
    }
    EXPECT_TRUE(confirmed) << run.out;
    EXPECT_TRUE(hasLine(out, "OTHERS: DCIM has no photos or videos (only 2 other file(s)) — nothing to copy. The card "
                             "was not changed and has not been renamed or ejected."));
    EXPECT_TRUE(hasLine(out, "BARE: DCIM has no photos or videos — nothing to copy. The card was not changed and has "
                             "not been renamed or ejected."));
    EXPECT_NE(run.out.find("NOTACARD: ignored — filesystem: "), std::string::npos);
    EXPECT_TRUE(hasLine(out, "FLD: no DCIM folder found — ignoring."));
    for (const char* note : {"[driver] OTHERS: noMedia", "[driver] BARE: noMedia", "[driver] FLD: noDCIM",
                             "[driver] NOTACARD: no run"}) {
        // Outcomes are the driver's own notes, so they are looked for on standard error, while the
        // engine's log lines above come from standard output.
        EXPECT_NE(run.err.find(note), std::string::npos) << note << "\n" << run.err;
    }
    EXPECT_NE(run.err.find("notify: Ferrow — No Media on Card | OTHERS: the DCIM folder has no photos or videos. "
                           "Nothing was copied, changed or deleted."),
              std::string::npos);
    // Early ends never open a session.
    EXPECT_TRUE(records(t, "OTHERS").empty());
    EXPECT_TRUE(records(t, "FLD").empty());
}

// Offers one card more than there are lanes. Which of the five has to wait is not fixed, so the
// test reads the name from the log and follows that card.
TEST(Driver, AFifthCardWaitsItsTurnAndStartsByItself) {
    TempFolder t;
    std::vector<std::string> args{"--home", t / "home", "--grace", "1.5"};
    for (int i = 1; i <= 5; ++i) {
        args.push_back("--card");
        args.push_back(mediaCard(t, "SD" + std::to_string(i)));
    }
    const DriverRun run = runDriver(args);
    const std::string waitLine =
        ": all 4 lanes are busy — waiting (number 1 in line); it starts by itself when a lane frees up. The card is "
        "untouched.";
    // Must hold before going on: the name is cut out at the position of this line, and more than
    // one match would leave the waiting card ambiguous.
    ASSERT_EQ(countContaining(run.out, waitLine), 1) << run.out;
    // The card that waited, by name.
    const std::size_t at = run.out.find(waitLine);
    // Searches back from the wait text to the end of the time stamp, then skips "] ". In
    // "[10:22:31] SD5: all 4 lanes…" the start falls on the S, and as the wait text begins with
    // the colon, the three characters between are "SD5".
    const std::size_t start = run.out.rfind("] ", at) + 2;
    const std::string waiting = run.out.substr(start, at - start);
    const std::size_t freed = run.out.find(waiting + ": a lane is free — starting now.");
    // An assertion, not an expectation: npos is the largest position, so a missing line would let
    // the order check below pass for nothing.
    ASSERT_NE(freed, std::string::npos) << run.out;
    // Without a destination every run ends at its preflight.
    EXPECT_LT(run.out.find("ERROR: No upload destination is chosen yet"), freed)
        << "a run ended before the lane was given on";
    EXPECT_NE(run.out.find("Card: " + waiting + " — 1 DCIM folder(s) found"), std::string::npos);
    EXPECT_NE(run.err.find("[driver] " + waiting + ": queued at 1"), std::string::npos);
    // Five ends for five cards: the one that waited also ran to its end and was not dropped from
    // the line.
    EXPECT_EQ(countContaining(run.err, ": run finished — "), 5) << run.err;
}

TEST(Driver, CancellingDuringTheGracePeriodClosesTheSessionOnceAndCopiesNothing) {
    struct Case {
        const char* how;
        std::vector<std::string> extra;
        bool closeWindow;
    };
    // The first case cancels through the scripted answer to the grace question. The second allows
    // 60 s of grace, so the close comes well within it and not after the copy has begun.
    const Case cases[] = {
        {"the pilot cancels", {"--answer", "grace=cancel"}, false},
        {"the window closes", {"--grace", "60"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TempFolder t;
        std::vector<std::string> args{"--home", t / "home", "--card", mediaCard(t, "SD1"), "--dest-folder",
                                      t / "dest"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        bool signalled = false;
        const DriverRun run = runDriver(args, {}, [&](const std::string& out, ChildHandle& driver) {
            // The callback gets all output so far with each new chunk, so the text stays found
            // once it has appeared; `signalled` makes sure the driver is told to stop just once.
            if (c.closeWindow && !signalled && out.find("Destination: ") != std::string::npos) {
                signalled = true;
                driver.terminate();
            }
        });
        EXPECT_NE(run.out.find("Transfer cancelled during grace period — SD1 will not be processed."),
                  std::string::npos)
            << run.out;
        const auto all = records(t, "SD1");
        const auto completes = recordsNamed(all, "session_complete");
        // Both ways of cancelling must write one closing record, neither none nor two. The
        // assertion also guards the reads of completes[0] below.
        ASSERT_EQ(completes.size(), 1u);
        EXPECT_EQ(completes[0].getString("outcome"), "cancelled");
        // A cancelled run is told by its outcome and adds nothing to the failure count, though the
        // driver still exits with 1.
        EXPECT_EQ(completes[0].getInt("failures"), 0);
        EXPECT_EQ(recordsNamed(all, "session_start").size(), 1u);
        // is_empty throws on a missing path, so this also requires that the staging folder was
        // made; the same goes for the destination below.
        EXPECT_TRUE(fs::is_empty(t / "home/Application Support/ferrow/staging"));
        EXPECT_TRUE(fs::is_empty(t / "dest")) << "nothing is copied or uploaded";
        EXPECT_EQ(run.status, 1);
    }
}

// The pilot is asked only when the ledger's fingerprint matches the card and the destination still
// holds the files. The first two cases meet both conditions; each of the others breaks one and
// must go on as an ordinary offload.
TEST(Driver, ACardWhoseFoldersAreAllInTheLedgerIsRecognisedAndThePilotAsked) {
    struct Case {
        const char* name;
        bool stale;           // the ledger holds another fingerprint
        const char* answer;   // alreadyUploaded answer, or none
        const char* outcome;
        // The first three cases leave this out and so take the default, true; only the last one
        // sets it to false.
        bool onDestination = true;  // an earlier run's upload holds every file
    };
    const Case cases[] = {
        {"question expires", false, nullptr, "alreadyUploaded(deleted: false)"},
        {"pilot wipes", false, "yes", "alreadyUploaded(deleted: true)"},
        {"card changed since", true, nullptr, "cannotReachServer(No upload destination is chosen yet"},
        {"files not at the destination", false, "yes", "success(", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const std::string card = mediaCard(t, "SD1");
        // Taken before the driver starts, as the wipe case removes the DCIM folder it is computed
        // from.
        const std::string fp = c.stale ? std::string(32, '0') : Fingerprint::dcim(card + "/DCIM");
        std::string key = "SD1/DCIM";
        std::vector<std::string> args{"--home", t / "home", "--card", card};
        // The stale case gets no destination, so its run gets past the ledger and then stops for
        // want of one. That outcome shows that the card was not taken as already uploaded.
        if (!c.stale) {
            // The wipe checks the card against the destination now; the
            // ledger knows the card for that destination.
            args.insert(args.end(), {"--dest-folder", t / "dest"});
            const JSONFileStore prefs(t / "home/Application Support/ferrow/prefs.json");
            ASSERT_TRUE(UploadConfig::save("local_folder", std::nullopt, (t / "dest").string(), std::nullopt,
                                           std::nullopt, prefs));
            // The ledger key carries the destination: "SD1/DCIM" becomes "SD1/DCIM@d:" and the ID.
            // The ID is worked out from saved preferences for the same folder that --dest-folder
            // names, so that the driver looks up the same key.
            key += "@d:" + UploadConfig::from(prefs.load()).destinationID();
            if (c.onDestination) {
                // The path must match what the run looks for: "pilot-7" is the LOGNAME given to
                // the driver below, and SD1 the card. The parents are made first because fs::copy
                // creates only the last folder, DCIM.
                fs::create_directories(t / "dest/Pilots/pilot-7/SD1/20240101");
                fs::copy(card + "/DCIM", t / "dest/Pilots/pilot-7/SD1/20240101/DCIM", fs::copy_options::recursive);
            }
        }
        t.file("home/Application Support/ferrow/transfer-ledger.json", "{\n  \"" + key + "\": \"" + fp + "\"\n}");
        if (c.answer) {
            args.push_back("--answer");
            args.push_back(std::string("alreadyUploaded=") + c.answer);
        }
        const DriverRun run = runDriver(args, {{"LOGNAME", "pilot-7"}});
        EXPECT_NE(run.err.find(std::string("[driver] SD1: ") + c.outcome), std::string::npos) << run.err;
        // Takes the first .log file found, which is enough with one card per home. Without one it
        // gives an empty text, so the expectations below fail with a message.
        const std::string log = [&] {
            for (const auto& e : fs::directory_iterator(t / "home/Logs/ferrow")) {
                if (e.path().extension() == ".log") return readFile(e.path());
            }
            return std::string();
        }();
        const bool asked =
            log.find("SD1: all 1 DCIM folder(s) already in ledger — asking whether to delete from card.") !=
            std::string::npos;
        // True for the first two cases only. The same condition is checked on the driver's side
        // next, so the log line and the question actually put must agree.
        EXPECT_EQ(asked, !c.stale && c.onDestination) << log;
        EXPECT_EQ(run.err.find("question alreadyUploaded(card SD1, 1 DCIM folder(s)) → ") != std::string::npos,
                  !c.stale && c.onDestination);
        if (!c.onDestination) {
            // Not at the destination: not already uploaded, but new footage.
            EXPECT_NE(log.find("the card differs from what was uploaded, so it is offloaded as new footage."),
                      std::string::npos)
                << log;
            EXPECT_EQ(run.status, 0);
        }
        if (std::string(c.name) == "pilot wipes") {
            EXPECT_FALSE(fs::exists(card + "/DCIM")) << log;
            EXPECT_NE(log.find("✓ Deleted DCIM/ from SD1"), std::string::npos);
            EXPECT_NE(run.err.find("[driver] eject: " + (t / "home/Volumes/SD1").string()), std::string::npos);
            EXPECT_EQ(run.status, 0);
        } else {
            // This covers the last case too: its "yes" was scripted for a question that is not
            // asked, so it must not wipe the card.
            EXPECT_TRUE(fs::exists(card + "/DCIM/100MEDIA/DJI_0001.JPG"));
        }
        if (!c.stale && c.onDestination) {
            // Other events may be logged for a card that is only asked about; just the start of a
            // session is ruled out.
            for (const auto& record : records(t, "SD1"))
                EXPECT_NE(record.getString("event"), "session_start") << "no session was opened";
        }
    }
}

TEST(Driver, ClosingStopsTheRunningToolAndCallsTheCancelHook) {
    TempFolder t;
    // An rsync that reports its start and its SIGTERM, and otherwise takes
    // far longer than the test waits.
    const std::string marker = t / "rsync.marks";
    const std::string script = (t / "bin/rsync").string();
    // The sleep runs in the background because a shell holds back a trap while a foreground
    // command runs, whereas `wait` is interrupted at once. The trap is set before "started" is
    // written, so a signal sent after that mark is caught. It exits with 143, which is 128 plus
    // SIGTERM's 15.
    writeExecutable(script,
                    "#!/bin/sh\n"
                    "trap 'echo TERM >> \"" + marker + "\"; kill $pid 2>/dev/null; exit 143' TERM\n"
                    "echo started >> '" + marker + "'\n"
                    "sleep 30 & pid=$!\n"
                    "wait $pid\n");
    std::chrono::steady_clock::time_point signalledAt;
    bool signalled = false;
    const DriverRun run = runDriver(
        {"--home", t / "home", "--card", mediaCard(t, "SD1"), "--dest-folder", t / "dest", "--grace", "0.1"},
        {{"FERROW_RSYNC", script}}, [&](const std::string& out, ChildHandle& driver) {
            if (signalled || out.find("PASS 1 ▶ Copy to this computer") == std::string::npos) return;
            // Polls up to 500 times 20 ms, about 10 s, for the script's first mark. The log line
            // alone only says that the copy is about to start, not that the tool is running.
            for (int i = 0; i < 500 && readFile(marker).empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // The tool is running. A close that comes before the runner has
            // published the tool's pid must still stop it.
            signalled = true;
            signalledAt = std::chrono::steady_clock::now();
            driver.terminate();
        });
    // Without a signal, signalledAt would still hold its initial value and the time measured below
    // would mean nothing.
    ASSERT_TRUE(signalled) << run.out;
    // Its 30 s sleep had begun before the close.
    EXPECT_LT(std::chrono::steady_clock::now() - signalledAt, std::chrono::seconds(25)) << "the tool did not run on";
    // The exact text matters: a second "started" would mean that the copy was tried again after
    // the close, and a missing "TERM" that the tool was not asked to stop.
    EXPECT_EQ(readFile(marker), "started\nTERM\n") << "SIGTERM reached the tool, and no second tool was started";
    // The run's cancel hook says so in its log.
    const auto out = unstamped(run.out);
    EXPECT_TRUE(hasLine(out, "Stop requested — SD1 stops after its current step; nothing more is started."))
        << run.out;
    // The stopped tool counts as a failed copy of that folder, which is what keeps the card from
    // being ejected.
    EXPECT_TRUE(hasLine(out, "PASS 1 ✗ — copy to this computer failed for DCIM"));
    EXPECT_TRUE(hasLine(out, "1 DCIM folder(s) failed — card NOT ejected."));
    EXPECT_TRUE(fs::is_empty(t / "dest")) << "nothing is uploaded after the window closed";
}

}  // namespace
}  // namespace ferrow
