/*
 * Drives a card's run from discovery to eject and checks the outcome, log lines, records and calls
 * it leaves behind. Tests that need a run build a RunHome, lay out files under its tree, set the
 * answers the prompts will give, open a session on a mount path and then start the whole run or a
 * single step of it. Results are read back through four channels: posted events, the session's own
 * log and records, the questions put to the pilot and the calls made to system services. Answers,
 * preferences and ledger entries have to be in place before the step that reads them. Setting
 * cancelGrace ends a run at the grace period, so discovery can be tested without copying footage.
 */
#include "engine/run/CardRun.hpp"

#include <gtest/gtest.h>

#include "cards/CardRole.hpp"
#include "cards/NamingEnvironment.hpp"
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/engine/RunFixture.hpp"
#include "destinations/RcloneRunner.hpp"
#include "foundation/Fingerprint.hpp"
#include "support/Requirement.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TmpfsMount.hpp"
#include "support/Unprivileged.hpp"
#include "support/TestSession.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/shared/RunExifTool.hpp"
#include "stamping/Stamper.hpp"
#include "metadata/CardSidecarInfo.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::RunHome;

// Key order is part of what the callers check: one compares the leading keys of a record, another
// wants a given key to be last.
std::vector<std::string> keys(const JSONObject& o) { return o.keys(); }

// --- small helpers -------------------------------------------------------------

TEST(CardRun, RoleLabelsCompareLaneNamesExactly) {
    using P = std::pair<std::string, std::string>;
    // The first half of the pair is the title shown for the role, the second the name of its
    // group; they differ in more than the plural, as "360° Pilot" and "360" show.
    EXPECT_EQ(CardRunDiscovery::roleLabel("360"), P("360° Pilot", "360"));
    EXPECT_EQ(CardRunDiscovery::roleLabel("fpv"), P("FPV Pilot", "FPV"));
    EXPECT_EQ(CardRunDiscovery::roleLabel("pilot"), P("Pilot", "Pilots"));
    EXPECT_EQ(CardRunDiscovery::roleLabel("photographer"), P("Photographer", "Photographs"));
    // Matching is case-sensitive: upper-case "FPV" is not the lane "fpv", so it falls through to
    // the photographer pair instead of giving "FPV Pilot".
    EXPECT_EQ(CardRunDiscovery::roleLabel("FPV"), P("Photographer", "Photographs"));
}

TEST(CardRun, FleetSharingNeedsTheBooleanTrue) {
    RunHome home;
    // One run object serves the whole loop while the preferences change underneath it, so
    // shareFleet() must look at the saved value when it is called and not keep one from
    // construction.
    auto run = home.run(home.session(home.tree / "Volumes/SD1"));
    // Text "true" and the number 1 must not count as consent. The null entry stands for a
    // preference that was never set.
    for (const auto& [value, shared] : std::vector<std::pair<JSONValue, bool>>{
             {JSONValue(true), true}, {JSONValue("true"), false}, {JSONValue(1), false}, {JSONValue(), false}}) {
        JSONObject prefs;
        // A null value is left out of the object altogether, which makes the last case test a
        // missing key and not a stored null.
        if (!value.isNull()) prefs.set("registry_share", value);
        EXPECT_TRUE(home.prefs().save(prefs));
        EXPECT_EQ(run->shareFleet(), shared) << value.dumps();
    }
}

TEST(CardRun, SpokenMessagesCarryTheLaneNumberOnlyWhileOtherCardsRun) {
    RunHome home;
    auto run = home.run(home.session(home.tree / "Volumes/SD1"));
    // The values don't matter. The addresses of these two integers serve as the identities of two
    // other lane holders.
    int other1 = 0, other2 = 0;

    // Alone in the lane table, the run speaks its message without a lane number and others() has
    // nothing to add.
    home.lanes->join(run->session().get());
    run->say("Card SD1 detected.", false);
    EXPECT_EQ(run->others(), "");

    // The run gives up its place and joins again behind other1, which is how it gets lane number 2
    // for the next message.
    home.lanes->leave(run->session().get());
    home.lanes->join(&other1);
    home.lanes->join(run->session().get());  // number 2
    run->say("Transfer failed.", true);
    // The count leaves out the asking run: two holders give "1 card is", and three give "2 cards
    // are", with the verb following the number.
    EXPECT_EQ(run->others(), " 1 card is still working.");
    home.lanes->join(&other2);
    EXPECT_EQ(run->others(), " 2 cards are still working.");
    home.lanes->leave(&other1);
    home.lanes->leave(&other2);
    // The run is again the sole holder, as at the start, but the answer differs: the table
    // remembers that three cards ran together, so the last one left can announce that the others
    // are done.
    EXPECT_EQ(run->others(), " All cards complete.") << "one holder left after a peak of 3";

    // The urgent message carries the lane twice, once as the bracketed tag and once as the spoken
    // prefix "Lane 2."; the first message, said while alone, has neither.
    EXPECT_EQ(home.services->calls(),
              (std::vector<std::string>{"speak Card SD1 detected.", "speak urgent [lane2] Lane 2. Transfer failed."}));
}

// --- early ends -----------------------------------------------------------------

TEST(CardRun, EarlyEndsOpenNoSessionAndTakeNoLane) {
    struct Case {
        const char* name;
        // An entry that ends in a slash makes an empty folder; other entries make a one-byte file,
        // with parent folders implied by the path.
        std::vector<std::string> files;  // below the card
        std::string outcome;
        std::string line;
    };
    // The three cases separate the two early outcomes: a card without DCIM is ignored, while a
    // DCIM without media gets a line saying the card was left as it was. The count in brackets
    // appears when other files exist, here the .LRF and the .txt, and is dropped for an empty
    // folder.
    const std::vector<Case> cases{
        {"no DCIM", {"MISC/x.db"}, "noDCIM", "SD1: no DCIM folder found — ignoring."},
        {"other files only",
         {"DCIM/100MEDIA/a.LRF", "DCIM/100MEDIA/b.txt"},
         "noMedia",
         "SD1: DCIM has no photos or videos (only 2 other file(s)) — nothing to copy. The card was not changed and "
         "has not been renamed or ejected."},
        {"empty DCIM",
         {"DCIM/"},
         "noMedia",
         "SD1: DCIM has no photos or videos — nothing to copy. The card was not changed and has not been renamed or "
         "ejected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHome home;
        for (const std::string& f : c.files) {
            if (f.back() == '/') {
                home.tree.folder("Volumes/SD1/" + f);
            } else {
                home.tree.file("Volumes/SD1/" + f, "x");
            }
        }
        auto session = home.session(home.tree / "Volumes/SD1");
        // No grace answer is set here, because these runs are expected to end before the grace
        // period is reached.
        const RunOutcome outcome = home.run(session)->run();
        EXPECT_EQ(outcome.caseName(), c.outcome);
        EXPECT_TRUE(home.events.logged(c.line, "info")) << ::testing::PrintToString(home.events.logTexts());
        // The records are read from the session after the run has returned, so a closing record
        // written on the way out would show up here too.
        EXPECT_TRUE(RunHome::records(*session).empty()) << "no record at all, no session_complete";
        EXPECT_EQ(home.lanes->count(), 0);
        // A count of zero would also hold after a join followed by a leave. The peak rules that
        // out.
        EXPECT_EQ(home.lanes->peak(), 0) << "no lane was ever joined";
        EXPECT_TRUE(home.prompts->questions().empty());
    }
}

TEST(CardRun, SubtitlesAloneAreMediaAndReachTheGracePeriod) {
    RunHome home;
    // The card holds a subtitle file and nothing else. Reaching the grace period, and not ending
    // as noMedia, is the proof that .SRT counts as media.
    home.tree.file("Volumes/SD1/DCIM/100MEDIA/DJI_0001.SRT", "1");
    home.prompts->cancelGrace = true;
    const RunOutcome outcome = home.run(home.session(home.tree / "Volumes/SD1"))->run();
    // The cancelled grace period ends the run before anything is copied, so the outcome alone
    // tells how far discovery got.
    EXPECT_EQ(outcome, RunOutcome(RunOutcome::CancelledDuringGrace{}));
}

TEST(CardRun, ARefusedCardRootEndsWithThePermissionMessage) {
    RunHome home;
    // The file is created before the mode of the card root is set to 0, because the folder can't
    // be entered by an ordinary user afterwards.
    home.tree.file("Volumes/SD1/DCIM/100MEDIA/DJI_0001.JPG", "x");
    ::chmod((home.tree / "Volumes/SD1").c_str(), 0);
    // The logs go to a separate folder open to everyone: the unprivileged user has to write the
    // session's files there while the card itself stays closed to it.
    const std::string logs = home.tree.folder("nobody-logs");
    ::chmod(logs.c_str(), 0777);
    // Root passes over mode bits, so a card root with mode 0 would still be readable to a test run
    // as root. The body therefore runs as an unprivileged user and reports through its return
    // value: 0 means it passed, 1 to 4 tell which check failed.
    const int status = test::runAsNobody([&] {
        auto session = test::TestSession{.mount = home.tree / "Volumes/SD1",
                                         .logDir = logs,
                                         .settings = home.settings(),
                                         .stamp = "20240305-140709"}
                           .open();
        // This session is opened directly and not through the fixture, so its events have to be
        // wired to a log of their own before the run starts.
        test::EventLog events;
        session->setPost(events.sink());
        const RunOutcome outcome = home.run(session)->run();
        const std::string message =
            "The system blocked access to SD1.\nGive your user read access to the card in:\nthe file manager → "
            "the card's Properties → Permissions,\nthen re-insert the card.";
        // The outcome carries the same text that is logged and shown as a notification; comparing
        // one string in three places keeps them from drifting apart.
        if (outcome != RunOutcome(RunOutcome::PermissionDenied{message})) return 1;
        if (!events.logged("PERMISSION ERROR: " + message, "fail")) return 2;
        if (!home.services->called("notify Ferrow — Permission Required ⚠ | " + message)) return 3;
        if (!home.services->called("sound fail")) return 4;
        return 0;
    });
    ::chmod((home.tree / "Volumes/SD1").c_str(), 0755);
    // The card's mode is restored before this check, so the folder can be entered again whether or
    // not the check passes.
    EXPECT_EQ(status, 0);
}

// --- discovery to the grace period -------------------------------------------

TEST(CardRun, AnnouncesTheCardOpensTheSessionAndClosesItOnceWhenTheGraceIsCancelled) {
    RunHome home;
    home.tree.file("Volumes/SD1/DCIM/100MEDIA/DJI_0001.JPG", "jpg");
    home.tree.file("Volumes/SD1/DCIM/100MEDIA/DJI_0002.MP4", "mp4");
    home.prompts->cancelGrace = true;
    auto session = home.session(home.tree / "Volumes/SD1");
    auto run = home.run(session);
    // One byte of staging space is reserved under this session's pointer before the run. The check
    // near the end finds it gone, which shows that the exit clean-up releases it even when the run
    // is cancelled.
    session->settings().reservations->reserve(session.get(), home.tree / "staging", 1);

    EXPECT_EQ(run->run(), RunOutcome(RunOutcome::CancelledDuringGrace{}));

    const auto logs = home.events.logTexts();
    // The whole list is compared, so an extra line fails the test as surely as a missing one. The
    // missing destination is reported but does not stop the run before the grace period.
    ASSERT_EQ(logs, (std::vector<std::string>{
                        "Card: SD1 — 1 DCIM folder(s) found  [Pilot]",
                        "Destination: no destination yet  — not usable yet (no destination chosen, or rclone / its "
                        "access key is missing), so nothing can be uploaded",
                        "Transfer cancelled during grace period — SD1 will not be processed.",
                    }));
    // Having no usable destination is tagged as a failure although the run carries on.
    EXPECT_TRUE(home.events.logged(logs[1], "fail"));

    std::vector<std::string> kinds;
    for (const EngineEvent& e : home.events.all()) {
        // Log events are skipped so that the order of the other events can be compared on its own.
        if (!e.is<EngineEvent::Log>()) kinds.emplace_back(e.name());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"cardStart", "inventory", "identity", "inventory"}));
    const auto events = home.events.all();
    // Index 2, because the card and destination lines are posted first: cardStart is the first
    // event that isn't a log line, and it follows those two.
    EXPECT_EQ(*events[2].as<EngineEvent::CardStart>(), (EngineEvent::CardStart{"SD1", 1}));
    // The second inventory event is the last event of the run and carries no inventory, so
    // whatever displays the card is cleared on the way out.
    EXPECT_FALSE(events.back().as<EngineEvent::Inventory>()->inventory.has_value());

    const auto starts = RunHome::named(*session, "session_start");
    ASSERT_EQ(starts.size(), 1u);
    // These names and their order are the fixed front part of the session_start record.
    const std::vector<std::string> expectedKeys{
        "_time", "_msg", "job", "event", "card", "pilot_id", "lane", "host", "app_version", "session",
        "dcim_count", "fleet_step", "detected_serial", "detected_model", "shortcode", "unregistered_sn",
        "destination", "destination_kind", "display_name", "mac", "fleet_registry"};
    const auto startKeys = keys(starts[0]);
    // This has to be an assertion that stops the test, since the next line builds a range of this
    // length from the actual keys and would run past the end of a shorter record.
    ASSERT_GE(startKeys.size(), expectedKeys.size());
    // Just the leading keys are compared, so fields may follow the last one listed, but inserting
    // or reordering among them breaks the test.
    EXPECT_EQ(std::vector<std::string>(startKeys.begin(), startKeys.begin() + expectedKeys.size()), expectedKeys);
    EXPECT_EQ(starts[0].getInt("dcim_count"), 1);
    EXPECT_EQ(starts[0].getString("fleet_step"), "folder_heuristic");
    // For a card with no recognised unit these keys are still written, with null as their value. A
    // reader of the record can rely on finding them.
    for (const char* key : {"detected_serial", "detected_model", "shortcode", "unregistered_sn"}) {
        EXPECT_TRUE(starts[0].get(key)->isNull()) << key;
    }
    // The kind is written as the word "unset", and not left out, when no destination is chosen.
    EXPECT_EQ(starts[0].getString("destination_kind"), "unset");

    const auto completes = RunHome::named(*session, "session_complete");
    // Exactly one closing record: a cancel and the clean-up that follows it must not both write
    // one.
    ASSERT_EQ(completes.size(), 1u);
    // Cancelling counts as an outcome of its own and adds no failures.
    EXPECT_EQ(completes[0].getString("outcome"), "cancelled");
    EXPECT_EQ(completes[0].getInt("failures"), 0);

    EXPECT_EQ(home.lanes->count(), 0) << "the exit clean-up left the lane table";
    // With the peak at zero, the run was cancelled before it joined the lane table at all.
    EXPECT_EQ(home.lanes->peak(), 0);
    EXPECT_EQ(session->settings().reservations->outstanding(home.tree / "staging", nullptr,
                                                          [](const fs::path&) { return 0; }),
              0u)
        << "and released the staging reservation";
    // The start sound is the one service call: a cancelled run sends no notification and does not
    // eject the card.
    EXPECT_EQ(home.services->calls(), (std::vector<std::string>{"sound start"}));
    EXPECT_EQ(home.prompts->questions(), (std::vector<std::string>{"grace"}));
}

// The role is read with exiftool once the card is listed, before the card
// joins the lane table: the tool loads meanwhile, in a pool sized for the
// cards running once this one has joined them.
TEST(CardRun, TheFirstToolLoadsInAPoolSizedForTheCardsRunningWithThisOne) {
    RunHome home;
    home.tree.file("Volumes/SD1/DCIM/100MEDIA/DJI_0001.JPG", "jpg");
    home.prompts->cancelGrace = true;
    int other1 = 0, other2 = 0;
    // Two other cards hold lanes before the run starts. This run is cancelled during the grace
    // period and so isn't in the table yet when the tool is loaded.
    home.lanes->join(&other1);
    home.lanes->join(&other2);
    auto session = home.session(home.tree / "Volumes/SD1");
    home.run(session)->run();
    // Two holders plus this card make three, so the pool must have the size for 3. Sizing it from
    // the table alone would give the size for 2.
    EXPECT_EQ(session->exif().workers(), RunExifTool::poolSizeHere(3));
    home.lanes->leave(&other1);
    home.lanes->leave(&other2);
}

TEST(CardRun, TheStagingQuestionReachesThePilotWithTheRunsTimeoutAndHoldsNoSession) {
    RunHome home;
    home.tree.file("Volumes/SD1/DCIM/100MEDIA/DJI_0001.JPG", "jpg");
    home.prompts->cancelGrace = true;
    auto session = home.session(home.tree / "Volumes/SD1");
    home.run(session)->run();
    // The question is asked after the run has returned, so its handler must have been installed on
    // the session and must still work without the run call being active.
    EXPECT_EQ(session->questions().ask(question::StagingShortage{"SD1", 10, 5, {}}),
              std::optional<std::string>("/elsewhere"));
    // The session owns its questions. A handler holding a shared pointer to the session would make
    // the session own itself, and it would not be freed when the test lets go of it.
    std::weak_ptr<CardSession> weak = session;
    session.reset();
    EXPECT_TRUE(weak.expired()) << "the question's handler keeps no session alive";
    // The second entry shows the card's name and the timeout of 300 arriving at the prompt along
    // with the question.
    EXPECT_EQ(home.prompts->questions(), (std::vector<std::string>{"grace", "stagingShortage SD1 300"}));
}

TEST(CardRun, AFolderCardIsClearedOfDotItemsFirst) {
    RunHome home;
    home.tree.file("FLD/DCIM/100MEDIA/DJI_0001.JPG", "jpg");
    // Six items on four levels: one at the root, one in DCIM, three in the media folder and the
    // .Trashes folder, which counts as one item however much it holds.
    for (const char* dot : {".DS_Store", "DCIM/.DS_Store", "DCIM/100MEDIA/._a", "DCIM/100MEDIA/._b",
                            "DCIM/100MEDIA/._c", ".Trashes/x"}) {
        home.tree.file(std::string("FLD/") + dot, "");
    }
    home.tree.file("FLD/DCIM/100MEDIA/.pilot-notes", "mine");  // not the system's clutter: stays
    home.prompts->cancelGrace = true;
    // The second argument gives the session a folder-card name, which makes this an ordinary
    // folder treated as a card and not a mounted volume.
    auto session = home.session(home.tree / "FLD", "FLD_MAC.1");
    home.run(session)->run();
    // The line names the first four items in sorted order and ends with an ellipsis for the
    // remaining two, so a folder with much clutter still gives a short line.
    EXPECT_TRUE(home.events.logged("Dot files removed from FLD/ before processing: 6 (.DS_Store, .Trashes, "
                                   "DCIM/.DS_Store, DCIM/100MEDIA/._a, …)",
                                   "info"))
        << ::testing::PrintToString(home.events.logTexts());
    const auto removed = RunHome::named(*session, "folder_dot_files_removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].getInt("count"), 6);
    // The record, unlike the log line, names the items here without shortening the list: six
    // counted, six named.
    EXPECT_EQ(removed[0].getString("sample"),
              ".DS_Store, .Trashes, DCIM/.DS_Store, DCIM/100MEDIA/._a, DCIM/100MEDIA/._b, DCIM/100MEDIA/._c");
    EXPECT_TRUE(fs::exists(home.tree / "FLD/DCIM/100MEDIA/DJI_0001.JPG"));
    EXPECT_TRUE(fs::exists(home.tree / "FLD/DCIM/100MEDIA/.pilot-notes"));

    // The second half runs a folder with nothing to clear.
    RunHome clean;
    clean.tree.file("FLD/DCIM/100MEDIA/DJI_0001.JPG", "jpg");
    clean.prompts->cancelGrace = true;
    auto again = clean.session(clean.tree / "FLD", "FLD_MAC.2");
    clean.run(again)->run();
    // The leading "] " ties the match to the end of the line's bracketed prefix, so the message
    // has to be the complete text of its line.
    EXPECT_NE(RunHome::logText(*again).find("] No dot files found in FLD/.\n"), std::string::npos);
    // No record is written when nothing was removed; the line in the log is the sole trace.
    EXPECT_TRUE(RunHome::named(*again, "folder_dot_files_removed").empty());
}

// --- already uploaded --------------------------------------------------------

TEST(CardRun, AlreadyUploadedCardsAreOfferedForWipingAndNothingElse) {
    struct Case {
        const char* name;
        // A folder card takes the same path but has no volume to eject afterwards.
        bool folderCard;
        bool wipe;
        // When set, the ledger holds a fingerprint for sub/DCIM that doesn't match the card.
        bool secondFolderNew;
        std::string outcome;
        bool onDestination = true;  // every file is at the destination
    };
    // The first three cases meet both conditions for the offer, a matching ledger and the files at
    // the destination. The last two each break one of them, and then the card goes on to the grace
    // period like a new one, although the prompt would agree to a wipe.
    const std::vector<Case> cases{
        {"kept", false, false, false, "alreadyUploaded(deleted: false)"},
        {"wiped and ejected", false, true, false, "alreadyUploaded(deleted: true)"},
        {"folder card wiped", true, true, false, "alreadyUploaded(deleted: true)"},
        {"one folder is new", false, true, true, "cancelledDuringGrace"},
        {"files not at the destination", false, true, false, "cancelledDuringGrace", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHome home;
        const std::string card = home.tree / "Volumes/SD1";
        // Both folders are named DCIM; each has its own ledger key.
        home.tree.file("Volumes/SD1/DCIM/100MEDIA/DJI_0001.JPG", "jpg");
        home.tree.file("Volumes/SD1/sub/DCIM/100MEDIA/DJI_0001.JPG", "other jpg");
        const std::string name = c.folderCard ? "FLD_MAC.3" : "SD1";
        const Ledger ledger(home.tree / "support/transfer-ledger.json");
        // The key is the folder's path relative to the card. Using just the folder name would make
        // "DCIM" and "sub/DCIM" overwrite each other.
        EXPECT_TRUE(ledger.record(name, "DCIM", Fingerprint::dcim(card + "/DCIM")));
        // The text "new" stands where a fingerprint belongs and matches no real one, so this
        // folder looks changed since its last upload.
        EXPECT_TRUE(ledger.record(name, "sub/DCIM", c.secondFolderNew ? "new" : Fingerprint::dcim(card + "/sub/DCIM")));
        // A wipe needs every file found at the destination now, not only
        // the folders' fingerprints in the ledger: an earlier day's upload.
        EngineSettings settings = home.settings();
        settings.rclone = RcloneRunner::localTarget("/usr/bin/rclone", (home.tree / "dest").string());
        if (c.onDestination) {
            // The copy sits under an earlier day's folder, so the lookup has to find files below a
            // day other than that of the current session.
            const fs::path day = home.tree / "dest/Pilots/pilot-7" / name / "20240301";
            fs::create_directories(day / "sub");
            fs::copy(card + "/DCIM", day / "DCIM", fs::copy_options::recursive);
            fs::copy(card + "/sub/DCIM", day / "sub/DCIM", fs::copy_options::recursive);
        }
        home.prompts->wipe = c.wipe;
        // Set for each case, though it matters just to those that aren't offered for wiping: they
        // stop at the grace period and copy nothing.
        home.prompts->cancelGrace = true;
        auto session = home.session(card, c.folderCard ? std::optional<std::string>(name) : std::nullopt, settings);
        EXPECT_EQ(home.run(session)->run().describe(), c.outcome);

        const std::string log = RunHome::logText(*session);
        if (!c.onDestination) {
            // Not at the destination: not called already uploaded, and the
            // ledger no longer says so; the card is offloaded as new.
            EXPECT_EQ(home.prompts->questions(), (std::vector<std::string>{"grace"}));
            EXPECT_TRUE(fs::exists(card + "/DCIM/100MEDIA/DJI_0001.JPG"));
            EXPECT_TRUE(fs::exists(card + "/sub/DCIM/100MEDIA/DJI_0001.JPG"));
            EXPECT_NE(log.find("SD1: sub/DCIM/ is in the ledger as uploaded, but 1 of its 1 file(s) are not at the "
                               "upload destination as they are on the card (sub/DCIM/100MEDIA/DJI_0001.JPG) — the "
                               "card differs from what was uploaded, so it is offloaded as new footage."),
                      std::string::npos)
                << log;
            // The card hasn't changed, so its fingerprint is the one recorded above. A false
            // answer therefore means that the entry itself was dropped.
            EXPECT_FALSE(ledger.isUploaded(name, "DCIM", Fingerprint::dcim(card + "/DCIM")));
            EXPECT_FALSE(ledger.isUploaded(name, "sub/DCIM", Fingerprint::dcim(card + "/sub/DCIM")));
            continue;
        }
        if (c.secondFolderNew) {
            // One matching folder out of two isn't enough: the card isn't offered for wiping, and
            // the pilot gets the normal grace question.
            EXPECT_EQ(home.prompts->questions(), (std::vector<std::string>{"grace"}));
            continue;
        }
        // The wipe question is the single question: no grace period follows it. The 2 in it is the
        // number of DCIM folders.
        EXPECT_EQ(home.prompts->questions(), (std::vector<std::string>{"alreadyUploaded " + name + " 2 180"}));
        EXPECT_NE(log.find(name + ": all 2 DCIM folder(s) already in ledger — asking whether to delete from card."),
                  std::string::npos);
        // The lines are found in the session's log but aren't posted as events.
        EXPECT_TRUE(home.events.logTexts().empty()) << "every line is quiet";
        // Both folders go or both stay, depending on the pilot's answer.
        EXPECT_EQ(fs::exists(card + "/DCIM"), !c.wipe);
        EXPECT_EQ(fs::exists(card + "/sub/DCIM"), !c.wipe);
        if (c.wipe) {
            EXPECT_NE(log.find("✓ Deleted DCIM/ from " + name), std::string::npos);
            // The eject is asked for on a mounted card and left out for a folder card.
            EXPECT_EQ(home.services->called("eject " + card), !c.folderCard);
            if (c.folderCard) {
                // Deleting sub/DCIM leaves its parent "sub" behind, so the card's folder isn't
                // empty and is kept. The message uses the folder's real name SD1, while the line
                // about the deletion uses the card name FLD_MAC.3.
                EXPECT_NE(log.find("The folder SD1/ was kept because it still holds items that were not part of the "
                                   "offload: sub."),
                          std::string::npos)
                    << log;
            }
        } else {
            // Declining the wipe makes no sound, sends no notification and leaves the card
            // mounted.
            EXPECT_TRUE(home.services->calls().empty());
        }
        // A card that ends with this question never opens a session in the records, so neither the
        // opening nor the closing record exists.
        EXPECT_TRUE(RunHome::named(*session, "session_start").empty());
        EXPECT_TRUE(RunHome::named(*session, "session_complete").empty());
    }
}

TEST(CardRun, AWriteProtectedCardAlreadyUploadedIsNotOfferedForWiping) {
    RunHome home;
    const std::string card = home.tree / "Volumes/RO";
    // A small memory file system is mounted over the card's path, because write protection belongs
    // to a mount and can't be shown with a plain folder. Mounting needs privileges, hence the
    // skip.
    ferrow::test::TmpfsMount ram(card);
    if (!ram.mounted()) SKIP_OUTSIDE_CI() << "cannot mount here: " << ram.error();
    home.tree.file("Volumes/RO/DCIM/100MEDIA/DJI_0001.JPG", "jpg");
    // The photo is written first and the mount is switched to read-only afterwards; in the other
    // order the file could not be created.
    if (::mount("tmpfs", card.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m") != 0) {
        SKIP_OUTSIDE_CI() << "cannot remount read-only";
    }
    // With the ledger entry here and the copy at the destination below, the card meets both
    // conditions for a wipe. Write protection is then the one thing left that can hold the offer
    // back.
    EXPECT_TRUE(Ledger(home.tree / "support/transfer-ledger.json").record("RO", "DCIM", Fingerprint::dcim(card + "/DCIM")));
    // The destination holds the card as it is.
    EngineSettings settings = home.settings();
    settings.rclone = RcloneRunner::localTarget("/usr/bin/rclone", (home.tree / "dest").string());
    const fs::path day = home.tree / "dest/Pilots/pilot-7/RO/20240301";
    fs::create_directories(day);
    fs::copy(card + "/DCIM", day / "DCIM", fs::copy_options::recursive);
    // The prompt would agree to wiping, so the empty list of questions below shows that the run
    // itself withheld the offer.
    home.prompts->wipe = true;
    auto session = home.session(card, std::nullopt, settings);
    // The outcome is still alreadyUploaded, with false for deleted: the lock changes what is
    // offered, not what is known about the footage.
    EXPECT_EQ(home.run(session)->run(), RunOutcome(RunOutcome::AlreadyUploaded{false}));
    const std::string message =
        "RO is write-protected (read-only) — everything is already uploaded, but the card cannot be wiped. Slide the "
        "card's lock switch to unlocked (or try another reader) and reinsert it.";
    // The log line puts the ledger finding in front of the message, while the notification carries
    // the message alone.
    EXPECT_TRUE(home.events.logged("RO: all 1 DCIM folder(s) already in ledger. " + message, "fail"));
    EXPECT_TRUE(home.prompts->questions().empty());
    EXPECT_TRUE(home.services->called("notify Ferrow — Card Is Write-Protected ⚠ | " + message));
}

// --- eject -----------------------------------------------------------------------

TEST(CardRun, EjectTellsThePilotAndNotesItsOwnEjects) {
    struct Case {
        const char* name;
        bool ok;
        // Storage built into the drone can't be taken out, so the wording changes from removing
        // the card to disconnecting the drone.
        bool onboard;
        std::string line;
        std::string tag;
    };
    // The four cases combine success and failure with card and drone. A failed eject is tagged
    // "info" and not "fail", since the pilot can finish it by hand.
    const std::vector<Case> cases{
        {"ok", true, false, "✓ SD1 ejected — safe to remove.", "ok"},
        {"ok drone", true, true, "✓ SD1 ejected — safe to disconnect the drone.", "ok"},
        {"busy", false, false, "Auto-eject failed: busy — remove card manually.", "info"},
        {"busy drone", false, true, "Auto-eject failed: busy — disconnect the drone manually.", "info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHome home;
        // An empty Result is a success. The text of the error turns up in the log line, here
        // "busy".
        home.services->ejectResult = c.ok ? Result<void>() : Result<void>(Error{0, "busy"});
        auto session = home.session(home.tree / "Volumes/SD1");
        session->medium().setOnboardStorage(c.onboard);
        EXPECT_EQ(home.run(session)->eject(), c.ok);
        EXPECT_EQ(home.events.logTexts(), (std::vector<std::string>{"Ejecting SD1…", c.line}));
        EXPECT_TRUE(home.events.logged(c.line, c.tag));
        // The eject is noted even when it failed, and the lookup ignores case: the card is SD1 and
        // the question is asked for "sd1".
        EXPECT_TRUE(home.guard.ejectWasOurs("sd1", 120));
    }

    // A folder has nothing to eject: the call reports success but posts no event and asks nothing
    // of the services.
    RunHome folder;
    auto session = folder.session(folder.tree / "FLD", "FLD_MAC.1");
    EXPECT_TRUE(folder.run(session)->eject());
    EXPECT_TRUE(folder.events.all().empty());
    EXPECT_TRUE(folder.services->calls().empty());
}

TEST(CardRun, APendingNameIsWrittenBeforeTheEjectAndBothNamesAreNoted) {
    RunHome home;
    const std::string mount = home.tree.folder("Volumes/NO NAME");
    // A successful rename returns the new mount path. Using a path that differs from the old one
    // lets the test see which of them the eject is given.
    home.services->renameResult = (home.tree / "Volumes/SD128_AVA").string();
    auto session = home.session(mount);
    // The session already goes by the new name while the volume is still mounted as "NO NAME"; the
    // pending name is what brings the two together.
    session->setCard("SD128_AVA", "dialog");
    auto run = home.run(session);
    // The name is only queued here. Nothing is written to the card until eject() runs.
    run->devices().pendVolumeName("SD128_AVA", "UUID-1");
    EXPECT_TRUE(run->eject());
    // The order matters as well as the paths: the rename gets the old mount, and the eject that
    // follows gets the new one, since the old path is no longer the card's.
    EXPECT_EQ(home.services->calls(), (std::vector<std::string>{"rename " + mount + " SD128_AVA",
                                                                "eject " + (home.tree / "Volumes/SD128_AVA").string()}));
    EXPECT_TRUE(home.events.logged("✓ Card renamed: NO NAME → SD128_AVA", "ok"));
    // The new name is known to the guard both as one to expect and as one this program ejected.
    EXPECT_TRUE(home.guard.isExpected("SD128_AVA", 180));
    EXPECT_TRUE(home.guard.ejectWasOurs("SD128_AVA", 120));
    // After a successful write the name is no longer pending, so a second eject would not write it
    // again.
    EXPECT_FALSE(run->devices().volumeNamePending());

    // No rename result is set in this fixture, and the rename fails with "renaming is not
    // supported here". That must not keep the card from being ejected.
    RunHome failing;
    auto other = failing.session(failing.tree.folder("Volumes/NO NAME"));
    auto otherRun = failing.run(other);
    otherRun->devices().pendVolumeName("SD64_X", std::nullopt);
    (void)otherRun->eject();
    EXPECT_TRUE(failing.events.logged(
        "Warning: could not write the new name to the card (renaming is not supported here); SD64_X will be applied "
        "next time.",
        "info"));
    // After a failed rename the card is still at its old path, so that is the path to eject and
    // the name under which the eject is noted.
    EXPECT_TRUE(failing.services->called("eject " + (failing.tree / "Volumes/NO NAME").string()));
    EXPECT_TRUE(failing.guard.ejectWasOurs("NO NAME", 120));
}

TEST(CardRun, ANameTheFileSystemRefusesIsNeverOfferedAgain) {
    struct Case {
        std::string message;
        bool refused;
    };
    const Case cases[] = {
        {"\u201CTF64.1\u201D is not a valid volume name for this card: fatlabel: labels with characters "
         "*?.,;:/\\|+=<>[]\" are not allowed",
         true},
        {"could not unmount the card: Error unmounting /dev/sdb1: target is busy", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunHome home;
        const std::string mount = home.tree.folder("Volumes/NO NAME");
        home.services->renameResult = Error{0, c.message};
        EngineSettings settings = home.settings();
        // The naming store is backed by the fixture's preferences, so what the run changes can be
        // read back here through the same object.
        settings.naming = NamingEnvironment{home.prefs(), {}, {}, {}, true};
        const NamingEnvironment& naming = *settings.naming;
        // The name is remembered before the run, otherwise finding nothing afterwards would not
        // show that it had been forgotten.
        ASSERT_TRUE(naming.remember("UUID-1", "TF64.1"));
        auto session = home.session(mount, std::nullopt, settings);
        auto run = home.run(session);
        run->devices().pendVolumeName("TF64.1", "UUID-1");
        (void)run->eject();
        // A refused name puts the card's UUID into the failed set and is forgotten. After a busy
        // card the set stays without it and the name remains for another try.
        EXPECT_EQ(naming.uuidSet(NamingEnvironment::failedKey).count("UUID-1"), c.refused ? 1u : 0u);
        EXPECT_EQ(naming.remembered("UUID-1"), c.refused ? std::nullopt : std::optional<std::string>("TF64.1"));
        const auto renamed = RunHome::named(*session, "card_volume_renamed");
        ASSERT_EQ(renamed.size(), 1u);
        // The record says "fail" in both cases; the difference between them lies in the naming
        // store, not here.
        EXPECT_EQ(renamed[0].getString("outcome"), "fail");
        // Both messages are shorter than 160 bytes, so the recorded reason equals the complete
        // message in these cases.
        EXPECT_EQ(renamed[0].getString("reason"), c.message.substr(0, 160));
        // The card is ejected from its old mount whichever way the rename failed.
        EXPECT_TRUE(home.services->called("eject " + mount));
    }
}

TEST(CardRun, ASerialLessUnitIsAskedForOnceAndRemembered) {
    // Three inputs cover the choice: goggles without a serial have to be asked about, while an
    // aircraft index or a serial in the role already tells who recorded the card.
    CardSidecarInfo goggles;
    goggles.indexes.push_back(SidecarIndex{.file = "DJI_goggles.db", .family = SidecarIndex::Family::goggles,
                                           .entries = 3, .matched = 3});
    CardSidecarInfo aircraft;
    aircraft.indexes.push_back(SidecarIndex{.file = "DJI_aircraft.db", .family = SidecarIndex::Family::aircraft,
                                            .moduleCode = "WM", .entries = 2, .matched = 2});
    CardRole withSerial;
    withSerial.serial = "1581F5";

    RunHome home;
    // Sharing is switched on for the first fixture, which is what allows the drop file checked
    // below.
    ASSERT_TRUE(home.prefs().update([](JSONObject& o) { o.set("registry_share", JSONValue(true)); }));
    const std::string mount = home.tree.folder("Volumes/GOGGLES");
    // The answer names unit 2, while the question proposes unit 1, so the result shows that the
    // pilot's choice replaces the suggestion.
    home.prompts->nameDeviceAnswer = NameDeviceUse{DeviceRecord{"ggl3", 2, "Alpha"}};
    {
        // The inner scope ends this session and its run before the second visit, which leaves the
        // saved preferences as the link between the two.
        auto session = home.session(mount);
        auto run = home.run(session);
        // Cards that say who recorded them are never asked about.
        EXPECT_EQ(run->devices().resolveDevice(withSerial, goggles), std::nullopt);
        EXPECT_EQ(run->devices().resolveDevice(CardRole{}, aircraft), std::nullopt);
        EXPECT_TRUE(home.prompts->questions().empty());

        // The pilot's answer comes back as the device for this card; the checks that follow look
        // at its other traces.
        EXPECT_EQ(run->devices().resolveDevice(CardRole{}, goggles), (DeviceRecord{"ggl3", 2, "Alpha"}));
        ASSERT_TRUE(home.prompts->nameDeviceAsked);
        // The request explains why it is asked and proposes ggl3 as unit 1 with no label.
        EXPECT_EQ(*home.prompts->nameDeviceAsked,
                  (NameDeviceRequest{"GOGGLES", "DJI Goggles (DVR)",
                                     "Goggles recordings carry no serial number, so Ferrow can't tell your units "
                                     "apart by itself.",
                                     {}, DeviceRecord{"ggl3", 1, ""}}));
        // The id in brackets joins the model key and the unit number: "ggl3" and 2 give "ggl3.2".
        EXPECT_TRUE(home.events.logged("Device for GOGGLES: DJI Goggles 3 #2 \u2014 Alpha (ggl3.2).", "ok"));
        const auto named = RunHome::named(*session, "device_named");
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0].getString("fleet_id"), "ggl3.2");
        EXPECT_EQ(named[0].getString("device_class"), "DJI Goggles (DVR)");
        const std::vector<std::string> drops = test::folderNames(home.tree / "support/drops");
        ASSERT_EQ(drops.size(), 1u);
        // Comparing rfind(…, 0) with 0 tests for a prefix. The rest of the file name is left open
        // here.
        EXPECT_EQ(drops[0].rfind("device-drop-ggl3.2-", 0), 0u) << drops[0];
    }
    {
        // The same card again: remembered, nothing asked.
        home.prompts->nameDeviceAsked.reset();
        auto session = home.session(mount);
        // Same mount, new session: the unit is read back from what was saved. The log line says
        // "remembered" in place of the id and is tagged "info", not "ok".
        EXPECT_EQ(home.run(session)->devices().resolveDevice(CardRole{}, goggles), (DeviceRecord{"ggl3", 2, "Alpha"}));
        EXPECT_FALSE(home.prompts->nameDeviceAsked);
        EXPECT_TRUE(home.events.logged("Device for GOGGLES: DJI Goggles 3 #2 \u2014 Alpha (remembered).", "info"));
    }

    // Never: asked once, then silence; without "registry_share" no drop file.
    RunHome other;
    other.prompts->nameDeviceAnswer = NameDeviceNever{};
    auto session = other.session(other.tree.folder("Volumes/GOGGLES"));
    EXPECT_EQ(other.run(session)->devices().resolveDevice(CardRole{}, goggles), std::nullopt);
    EXPECT_TRUE(other.events.logged("Device naming: won\u2019t ask again for GOGGLES.", "info"));
    // The second call is made on a new run for the same session and again gives no device. The
    // question list below still holds one entry, so the refusal was remembered.
    EXPECT_EQ(other.run(session)->devices().resolveDevice(CardRole{}, goggles), std::nullopt);
    EXPECT_EQ(other.prompts->questions(), (std::vector<std::string>{"nameDevice GOGGLES 300"}));
    EXPECT_FALSE(std::filesystem::exists(other.tree / "support/drops"));
}

TEST(CardRun, AUnitThatCannotBeSavedOrSharedIsSaidInTheRunsLog) {
    CardSidecarInfo goggles;
    goggles.indexes.push_back(SidecarIndex{.file = "DJI_goggles.db", .family = SidecarIndex::Family::goggles,
                                           .entries = 3, .matched = 3});
    // Each case blocks one of the two places a unit is written to, the preferences or the drop
    // folder.
    struct Case {
        const char* what;
        bool share;
        std::string warning;
    };
    // The warnings stop at the opening bracket because the system's own reason follows, and its
    // wording isn't fixed here.
    const Case cases[] = {
        // A folder where the settings file should be: it can be neither read nor replaced.
        {"settings unwritable", false, "Warning: could not save the unit of GOGGLES ("},
        // A file where the drop folder should be: the record cannot be queued.
        {"drop folder blocked", true, "Warning: the unit of GOGGLES could not be queued for the fleet registry ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunHome home;
        if (c.share) {
            ASSERT_TRUE(home.prefs().update([](JSONObject& o) { o.set("registry_share", JSONValue(true)); }));
            // A plain file occupies the name of the drop folder, so no record can be created
            // inside it.
            test::writeFile(home.tree / "support/drops", "not a folder");
        } else {
            // The preferences file is replaced by a folder of the same name with a file in it.
            std::filesystem::remove(home.prefs().path());
            test::writeFile(home.prefs().path() / "keep", "x");
        }
        home.prompts->nameDeviceAnswer = NameDeviceUse{DeviceRecord{"ggl3", 2, "Alpha"}};
        auto session = home.session(home.tree.folder("Volumes/GOGGLES"));
        // The unit is used for this card all the same.
        EXPECT_EQ(home.run(session)->devices().resolveDevice(CardRole{}, goggles), (DeviceRecord{"ggl3", 2, "Alpha"}));
        bool warned = false;
        for (const EngineEvent& e : home.events.all()) {
            const auto* log = e.as<EngineEvent::Log>();
            // The text and the tag are both checked: a matching line with a tag other than "info"
            // leaves the test failing.
            if (log && log->text.find(c.warning) != std::string::npos) warned = log->tag == "info";
        }
        EXPECT_TRUE(warned);
    }
}

// --- preview, stamper, log upload --------------------------------------------

TEST(CardRun, ThePreviewIsMadeInTheBackgroundUnlessSwitchedOff) {
    struct Case {
        JSONValue show;
        bool made;
    };
    // Just the JSON value false switches the preview off. The text "false" and a null value leave
    // it on.
    const std::vector<Case> cases{{JSONValue(false), false}, {JSONValue("false"), true}, {JSONValue(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.show.dumps());
        RunHome home;
        EXPECT_TRUE(home.prefs().save(JSONObject{{"show_card_preview", c.show}}));
        // A real JPEG is needed, because ffmpeg has to decode it to make the preview.
        test::makeJPEG(home.tree / "Volumes/SD1/DCIM/100MEDIA/DJI_0001.JPG");
        auto session = home.session(home.tree / "Volumes/SD1");
        auto run = home.run(session);
        run->startPreview({home.tree / "Volumes/SD1/DCIM"});
        // The preview is made in the background, so records and events are read after it has
        // finished; a timeout stops the test here.
        ASSERT_TRUE(run->waitForPreview(600));
        const auto records = RunHome::named(*session, "card_preview");
        EXPECT_EQ(records.size(), c.made ? 1u : 0u);
        if (!c.made) continue;
        ASSERT_FALSE(records.empty());
        // The caption is expected as the last key of the record, which fixes where new fields may
        // not go.
        EXPECT_EQ(keys(records[0]).back(), "caption");
        EXPECT_EQ(records[0].getString("method"), "ffmpeg");
        EXPECT_EQ(records[0].getString("caption"), "Preview — DJI_0001.JPG");
        bool posted = false;
        for (const EngineEvent& e : home.events.all()) {
            if (const auto* p = e.as<EngineEvent::Preview>()) {
                // The event has to point at a file that exists when it is looked up, not just at a
                // planned path.
                posted = p->caption == "Preview — DJI_0001.JPG" && fs::exists(p->path);
            }
        }
        EXPECT_TRUE(posted);
    }
}

TEST(CardRun, APreviewFolderSomeoneElsePreparedIsNotUsed) {
    RunHome home;
    test::makeJPEG(home.tree / "Volumes/SD1/DCIM/100MEDIA/DJI_0001.JPG");
    EXPECT_TRUE(home.prefs().save(JSONObject{}));
    const std::string elsewhere = home.tree.folder("elsewhere");
    // The name "preview" in the fixture's tree is taken by a link to another folder before the run
    // can create its own.
    home.tree.link("preview", elsewhere);
    auto session = home.session(home.tree / "Volumes/SD1");
    auto run = home.run(session);
    run->startPreview({home.tree / "Volumes/SD1/DCIM"});
    EXPECT_TRUE(run->waitForPreview(600));
    // Nothing may be written through the link. The background work still ends, and the log says
    // that there is no preview.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_NE(RunHome::logText(*session).find("Preview unavailable for SD1."), std::string::npos);
}

TEST(CardRun, TheStamperReportsThroughTheSession) {
    RunHome home;
    auto session = home.session(home.tree / "Volumes/SD1");
    EXPECT_FALSE(home.run(session)->makeStamper().has_value()) << "no exiftool, no stamper";

    EngineSettings settings = home.settings();
    settings.exiftool = "/usr/bin/exiftool";
    settings.ffprobe = "/usr/bin/ffprobe";
    auto withTools = home.session(home.tree / "Volumes/SD1", std::nullopt, settings);
    const std::optional<Stamper> stamper = home.run(withTools)->makeStamper();
    ASSERT_TRUE(stamper.has_value());
    EXPECT_EQ(stamper->exiftool, "/usr/bin/exiftool");
    EXPECT_EQ(stamper->ffprobe, std::optional<std::string>("/usr/bin/ffprobe"));
    // This stops the test if one of the four is unset, since three of them are called right below.
    ASSERT_TRUE(stamper->exif && stamper->log && stamper->event && stamper->phase);
    // Each callback goes to a different place: log to a log event, event to a record of the
    // session and phase to a status event.
    stamper->log("STAMPS ✓ done", "ok");
    stamper->event("stamps", {{"files", 3}});
    stamper->phase("Stamping…");
    EXPECT_TRUE(home.events.logged("STAMPS ✓ done", "ok"));
    EXPECT_EQ(RunHome::named(*withTools, "stamps").at(0).getInt("files"), 3);
    EXPECT_EQ(home.events.all().back(), EngineEvent(EngineEvent::Status{"Stamping…"}));
}

TEST(CardRun, RunLogsGoToTheirFolderAtTheDestination) {
    struct Case {
        const char* name;
        DestinationLayout layout;
        // When set, the session is a folder card under this name; otherwise the name comes from
        // the volume.
        std::optional<std::string> folderCard;
        // Without a record there is just the text log to upload.
        bool jsonl;
        bool rcloneWorks;
        std::string folder;  // below the destination
        std::string verdict;
    };
    // The layout picks the parent folder: receiving files the logs beside the pilot's uploads,
    // catalog under "Logs". For the folder card "../../x" the slashes become underscores, giving
    // ".._.._x", a single folder name that can't lead out of the pilot's folder.
    const std::vector<Case> cases{
        {"receiving", DestinationLayout::receiving, std::nullopt, true, true, "Pilots/pilot-7/SD1/20240305",
         "✓ Log(s) uploaded to the upload destination"},
        {"catalog", DestinationLayout::catalog, std::nullopt, true, true, "Logs/SD1/20240305",
         "✓ Log(s) uploaded to the upload destination"},
        {"no records yet", DestinationLayout::receiving, std::nullopt, false, true, "Pilots/pilot-7/SD1/20240305",
         "✓ Log(s) uploaded to the upload destination"},
        {"hostile name", DestinationLayout::receiving, "../../x", true, true, "Pilots/pilot-7/.._.._x/20240305",
         "✓ Log(s) uploaded to the upload destination"},
        {"rclone fails", DestinationLayout::receiving, std::nullopt, true, false, "",
         "Warning: log upload failed — the run's logs: rclone exited with status 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHome home;
        const std::string dest = home.tree.folder("dest/root");
        EngineSettings settings = home.settings();
        settings.layout = c.layout;
        // /bin/false stands in for rclone in the failing case. It exits with status 1, which is
        // the number quoted in the expected warning.
        settings.rclone = RcloneRunner::localTarget(c.rcloneWorks ? "/usr/bin/rclone" : "/bin/false", dest);
        auto session = home.session(home.tree.folder("Volumes/SD1"), c.folderCard, settings);
        session->log("first line", "");
        if (c.jsonl) session->jlog("session_start");
        home.run(session)->uploadLog();

        const auto logs = home.events.logTexts();
        ASSERT_GE(logs.size(), 3u);
        // Index 1, because the "first line" logged by the test itself is at index 0.
        EXPECT_EQ(logs[1], "Uploading session log(s) to the upload destination…");
        EXPECT_EQ(logs.back(), c.verdict);
        std::vector<std::string> uploaded;
        // The walk starts one level above the destination root, so a file that landed beside the
        // root would be found too and would spoil the comparison.
        for (const auto& e : fs::recursive_directory_iterator(home.tree / "dest")) {
            if (e.is_regular_file()) uploaded.push_back(fs::relative(e.path(), dest).string());
        }
        std::vector<std::string> expected;
        if (c.rcloneWorks) {
            expected.push_back(c.folder + "/" + session->logFile().filename().string());
            if (c.jsonl) expected.push_back(c.folder + "/" + session->jsonlFile().filename().string());
        }
        // A directory walk gives no fixed order, so both lists are sorted before they are
        // compared.
        std::sort(uploaded.begin(), uploaded.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(uploaded, expected);
    }

    RunHome none;
    auto session = none.session(none.tree.folder("Volumes/SD1"));
    session->log("first line", "");
    none.run(session)->uploadLog();
    // The one line is the test's own "first line": without a destination the upload is skipped
    // silently.
    EXPECT_EQ(none.events.logTexts().size(), 1u) << "no destination, no upload lines";
}

// --- drone link --------------------------------------------------------------

// The disk facts of a card mounted through a drone's USB link.
class DroneDisk : public DiskFactsReading {
public:
    explicit DroneDisk(double gb) : gb_(gb) {}
    // Answers two kinds of lookup. Asked about the whole disk /dev/sdc, it gives the USB gadget's
    // name and the size; for other targets it describes the volume and names sdc as its parent, so
    // the caller needs two steps to recognise the drone.
    std::optional<DiskFacts> facts(const std::string& target) const override {
        DiskFacts f;
        if (target == "/dev/sdc") {
            f.mediaName = "Linux File-Stor Gadget";
            // Sizes are in decimal gigabytes: 63.9 becomes 63,900,000,000 bytes.
            f.totalSize = static_cast<std::uint64_t>(gb_ * 1e9);
            return f;
        }
        f.parentWholeDisk = "sdc";
        f.volumeUUID = "U-7";
        f.fileSystem = "ExFAT";
        return f;
    }

private:
    double gb_;
};

TEST(CardRun, ACardReadThroughADroneAsksWhetherToUseAReader) {
    // Videos and subtitles add up to 64,000,000,000 bytes, the figure expected in the request and
    // the record further down.
    CardInventory inventory;
    inventory.videos = {3, 60'000'000'000ULL, 0};
    inventory.srt = {3, 4'000'000'000ULL, 0};
    struct Case {
        const char* name;
        std::string volume;
        double gb;
        JSONObject prefs;
        bool asked;
    };
    // The question depends on size, name and preferences. 63.9 GB is taken for a card and 58.2 GB
    // for the drone's own storage; a name such as ONB1 also marks onboard storage. The text "off"
    // doesn't silence the warning, the JSON value false does. "U-7" is the UUID that DroneDisk
    // reports.
    const std::vector<Case> cases{
        {"card size", "SD1", 63.9, {}, true},
        {"warning on as text", "SD1", 63.9, {{"warn_drone_usb_link", "off"}}, true},
        {"warning off", "SD1", 63.9, {{"warn_drone_usb_link", false}}, false},
        {"the drone's own storage", "SD1", 58.2, {}, false},
        {"named as onboard storage", "ONB1", 63.9, {}, false},
        {"remembered by uuid", "SD1", 63.9, {{"card_slowlink_never", JSONArray{JSONValue("U-7")}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHome home;
        EXPECT_TRUE(home.prefs().save(c.prefs));
        EngineSettings settings = home.settings();
        settings.disks = std::make_shared<DroneDisk>(c.gb);
        auto session = home.session(home.tree / ("Volumes/" + c.volume), std::nullopt, settings);
        // An empty result means that the run goes on. That holds in all these cases, asked or not.
        EXPECT_FALSE(home.run(session)->devices().confirmDroneLink(inventory).has_value());
        EXPECT_EQ(home.prompts->slowLinkAsked.has_value(), c.asked);
        EXPECT_EQ(RunHome::named(*session, "slow_link_prompt").size(), c.asked ? 1u : 0u);
        // A remembered choice is mentioned in the log, while the other silent cases leave no line.
        if (std::string(c.name) == "remembered by uuid") {
            EXPECT_EQ(home.events.logTexts(), (std::vector<std::string>{
                                                  "SD1 is read through a drone — not asking again (your choice for "
                                                  "this card)."}));
        } else if (!c.asked) {
            EXPECT_TRUE(home.events.logTexts().empty());
        }
    }

    RunHome home;
    EngineSettings settings = home.settings();
    settings.disks = std::make_shared<DroneDisk>(63.9);
    auto session = home.session(home.tree / "Volumes/SD1", std::nullopt, settings);
    EXPECT_FALSE(home.run(session)->devices().confirmDroneLink(inventory).has_value());
    EXPECT_EQ(home.prompts->questions(), (std::vector<std::string>{"slowLink SD1 300"}));
    // At the logged rate of about 35 MB/s, 64,000,000,000 bytes take some 1,829 seconds, which is
    // the "about 30 minutes" for the drone.
    EXPECT_EQ(*home.prompts->slowLinkAsked,
              (SlowLinkRequest{"SD1", 63.9, 64'000'000'000ULL, "about 30 minutes", "about 3 minutes"}));
    EXPECT_TRUE(home.events.logged(
        "SD1 is being read through a drone’s USB link (about 35 MB/s) — asking whether to use a card reader instead.",
        "info"));
    const auto records = RunHome::named(*session, "slow_link_prompt");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].getString("card"), "SD1");
    EXPECT_EQ(records[0].getInt("bytes"), 64'000'000'000LL);
    // The default answer of the prompt is to continue, and continuing ejects nothing and sends no
    // notification.
    EXPECT_EQ(records[0].getString("answer"), "continue");
    EXPECT_TRUE(home.services->calls().empty());
}

TEST(CardRun, TheDroneLinkAnswerIsRememberedOrStopsTheRun) {
    {  // never again: remembered by uuid and name, so a renamed card is not asked either
        RunHome home;
        home.prompts->slowLinkAnswer = SlowLinkAnswer::continueNever;
        EngineSettings settings = home.settings();
        settings.disks = std::make_shared<DroneDisk>(127.9);
        auto session = home.session(home.tree / "Volumes/SD1", std::nullopt, settings);
        EXPECT_FALSE(home.run(session)->devices().confirmDroneLink(CardInventory{}).has_value());
        EXPECT_TRUE(home.events.logged("Won’t ask again about SD1.", "info"));
        // The UUID is stored first and the card's name second, both in the one list.
        EXPECT_EQ(home.prefs().load().get("card_slowlink_never")->dumps(), R"(["U-7", "SD1"])");
        EXPECT_EQ(RunHome::named(*session, "slow_link_prompt").at(0).getString("answer"), "continue_never");
        // An empty inventory gives a time of one second, not zero.
        EXPECT_EQ(home.prompts->slowLinkAsked->droneTime, "about 1 second");

        home.prompts->slowLinkAsked.reset();
        // The volume name is new but the same disk facts still report "U-7", so the UUID alone has
        // to be enough to keep the question away.
        auto renamed = home.session(home.tree / "Volumes/TF128_A3S", std::nullopt, settings);
        EXPECT_FALSE(home.run(renamed)->devices().confirmDroneLink(CardInventory{}).has_value());
        EXPECT_FALSE(home.prompts->slowLinkAsked.has_value());
    }
    for (const bool ejects : {true, false}) {  // a card reader: eject, tell, stop — whether or not the eject worked
        SCOPED_TRACE(ejects);
        RunHome home;
        home.prompts->slowLinkAnswer = SlowLinkAnswer::useReader;
        home.services->ejectResult = ejects ? Result<void>() : Result<void>(Error{0, "busy"});
        EngineSettings settings = home.settings();
        settings.disks = std::make_shared<DroneDisk>(63.9);
        auto session = home.session(home.tree / "Volumes/SD1", std::nullopt, settings);
        const auto outcome = home.run(session)->devices().confirmDroneLink(CardInventory{});
        ASSERT_TRUE(outcome.has_value());
        // Here the result has a value, and that value is the outcome with which the run is to
        // stop.
        EXPECT_EQ(*outcome, RunOutcome(RunOutcome::CancelledSlowLink{}));
        EXPECT_EQ(RunHome::named(*session, "slow_link_prompt").at(0).getString("answer"), "use_reader");
        EXPECT_TRUE(home.events.logged(
            "Pilot chose a card reader — nothing will be copied from SD1; ejecting so the drone can be unplugged.", ""));
        bool cleared = false;
        for (const EngineEvent& e : home.events.all())
            if (const auto* inv = e.as<EngineEvent::Inventory>()) cleared = !inv->inventory.has_value();
        EXPECT_TRUE(cleared);
        EXPECT_TRUE(home.services->called("eject " + (home.tree / "Volumes/SD1").string()));
        EXPECT_TRUE(home.services->called(
            "notify Ferrow — Use a Card Reader | SD1 is ejected: unplug the drone, put the card in a card reader and "
            "plug that in. Nothing was copied or deleted."));
        // Choosing a reader is not a wish to be left alone: nothing is stored, and the next time
        // the card is read through a drone the question can come again.
        EXPECT_TRUE(home.prefs().load().get("card_slowlink_never") == nullptr);
    }
    {  // a folder card is never asked about
        RunHome home;
        EngineSettings settings = home.settings();
        // The disk facts are those that led to the question before, so the folder card's name is
        // what makes the difference.
        settings.disks = std::make_shared<DroneDisk>(63.9);
        auto session = home.session(home.tree / "FLD", "FLD_MAC.1", settings);
        EXPECT_FALSE(home.run(session)->devices().confirmDroneLink(CardInventory{}).has_value());
        EXPECT_FALSE(home.prompts->slowLinkAsked.has_value());
    }
}

}  // namespace
}  // namespace ferrow
