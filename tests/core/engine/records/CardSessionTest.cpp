/*
 * Exercises one card session end to end: its names and files, the human log, the JSON lines, live
 * events, cancelling, questions and the health recorder. The fixture opens a session on a
 * temporary folder with a clock that moves only when a test advances it, so exact timestamps can
 * be compared as text. Tests then call the session and read back its two log files, or compare the
 * events and records collected by a handler. Handlers have to be set before the calls whose output
 * they should see. Where several threads write, they are joined before files and counters are
 * checked.
 */
#include "engine/records/CardSession.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/UnicodeText.hpp"
#include "identity/RegistryDropQueue.hpp"
#include "foundation/SafeWrite.hpp"
#include "support/Eventually.hpp"
#include "support/FixedClock.hpp"
#include "support/TempFolder.hpp"
#include "support/EngineSetup.hpp"
#include "support/TestSession.hpp"
#include "engine/records/EngineEvent.hpp"
#include "foundation/ProcessRunner.hpp"
#include "engine/shared/StagingCandidate.hpp"
#include "metadata/clock/ClockCheck.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ferrow {
namespace {

using test::readFile;
using test::TempFolder;
using TP = CardSession::TimePoint;

// 2024-03-05 13:07:09 UTC.
const TP kStart = TP(std::chrono::seconds(1709644029));

// A time source the test moves by hand.
struct ManualTime {
    // Held through a shared pointer so that every copy of the function from source() reads the
    // same counter, and a session that outlives a scope still has a valid clock. It is atomic
    // because session threads may read the time while the test moves it.
    std::shared_ptr<std::atomic<long long>> ms = std::make_shared<std::atomic<long long>>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kStart.time_since_epoch()).count());
    // Captures the pointer, not this, so the returned function does not depend on the ManualTime
    // object staying alive. Each call reads the counter afresh, which is how a later advance()
    // reaches a session that is already open.
    CardSession::Now source() const {
        return [ms = ms] { return TP(std::chrono::milliseconds(ms->load())); };
    }
    void advance(std::chrono::milliseconds d) const { *ms += d.count(); }
};

// Keeps staging and support inside the test's own temporary folder, so tests share no state on
// disk. The path to exiftool is a plain setting here; no test in this suite runs it.
EngineSettings settingsIn(const TempFolder& tmp) {
    return test::engineSettings({.staging = tmp / "staging", .support = tmp.path(), .exiftool = "/usr/bin/exiftool"});
}

std::vector<std::string> lines(const fs::path& file) {
    return UnicodeText::splitLines(readFile(file));
}

// Collects posted events in order, from any thread.
struct EventLog {
    std::mutex lock;
    std::vector<EngineEvent> events;
    // The returned sink holds a raw pointer to this log, so the log must still exist whenever the
    // sink is called. The lock guards only the writing side: tests read events directly, which is
    // sound once the posting threads are joined.
    CardSession::Sink handler() {
        return [this](const EngineEvent& e) {
            std::lock_guard<std::mutex> g(lock);
            events.push_back(e);
        };
    }
};

class CardSessionTest : public ::testing::Test {
protected:
    // In a POSIX TZ text the sign is reversed, so "-05:45" means east of UTC. The start time
    // 13:07:09 UTC thus reads 18:52:09 in the human log and in file names, while JSON records keep
    // 13:07:09Z. tzset() makes the C library take up the changed variable.
    void SetUp() override {
        // Local time 5:45 ahead of UTC, so local and UTC texts differ.
        ::setenv("TZ", "XST-05:45", 1);
        ::tzset();
    }

    // The volume name becomes the last part of the mount path, and without a card name it also
    // serves as the card. Passing a card name yields a folder card instead. Each call opens a new
    // session, but all of them share the fixture's folder and clock.
    std::shared_ptr<CardSession> make(const std::string& volume = "SD128_AVA",
                                      std::optional<std::string> cardName = std::nullopt) {
        return test::TestSession{.mount = tmp / "Volumes" / volume,
                                 .logDir = tmp / "Logs" / "ferrow",
                                 .settings = settingsIn(tmp),
                                 .cardName = std::move(cardName),
                                 .now = time.source()}
            .open();
    }

    TempFolder tmp;
    ManualTime time;
};

// Uses TEST, not the fixture, because only a settings value is checked and no session or time zone
// is needed.
TEST(EngineSettings, DefaultsOfTheTenRequiredValues) {
    TempFolder tmp;
    const EngineSettings s = settingsIn(tmp);
    EXPECT_TRUE(s.perFileRouting);
    EXPECT_TRUE(s.verifyCopy);
    EXPECT_TRUE(s.strictDiskVerify);
    EXPECT_FALSE(s.skipPass2Photographer);
    EXPECT_FALSE(s.fileLedger.has_value());
    EXPECT_FALSE(s.localRepo.has_value());
    EXPECT_FALSE(s.rclone.has_value());
    EXPECT_EQ(s.largeCardThresholdGB, 128);
    EXPECT_EQ(s.layout, DestinationLayout::receiving);
    EXPECT_EQ(s.uploadLabel, "");
    EXPECT_FALSE(s.cardDB);
    EXPECT_TRUE(s.fleetEntries().empty());
    ASSERT_TRUE(s.reservations);
    // Constructs the settings directly with the ten positional arguments, bypassing the helper, to
    // check that the host name then agrees with the one the registry drop queue reports.
    EXPECT_EQ(EngineSettings("r", "p", "v", "/s", Ledger("/l"), CardHealthStore("/h", test::fixedClock()),
                             std::nullopt, std::nullopt, {}, "")
                  .hostname,
              RegistryDropQueue::hostname());
}

// Opening a session creates the log folder but neither log file; each file appears with its first
// line. The session is also not yet "open" in the sense of sessionOpen(), which changes only with
// the session_start record.
TEST_F(CardSessionTest, NamesIdentityAndLogFiles) {
    const auto s = make();
    EXPECT_EQ(s->card(), "SD128_AVA");
    EXPECT_FALSE(s->isFolderCard());
    EXPECT_EQ(s->sessionID(), "20240305-185209-SD128_AVA");
    EXPECT_EQ(s->logFile(), tmp / "Logs/ferrow/offload-SD128_AVA-20240305-185209.log");
    EXPECT_EQ(s->jsonlFile(), tmp / "Logs/ferrow/offload-SD128_AVA-20240305-185209.jsonl");
    EXPECT_TRUE(fs::is_directory(tmp / "Logs/ferrow"));  // made with its parents
    EXPECT_FALSE(fs::exists(s->logFile()));
    EXPECT_FALSE(s->sessionOpen());
}

TEST_F(CardSessionTest, HumanLogLinesCarryTheLocalTimeAndArePosted) {
    const auto s = make();
    EventLog events;
    s->setPost(events.handler());
    s->log("PASS 1 \u25b6 copying", "info");  // creates the file
    time.advance(61s);
    // logQuiet() writes to the file like log() but posts no event. That is why the file ends up
    // with three lines and the handler with two events. Both carry the same time text, 18:53:10,
    // which is 61 seconds after 18:52:09.
    s->logQuiet("quiet line");
    s->log("done", "ok");
    EXPECT_EQ(readFile(s->logFile()), "[18:52:09] PASS 1 \u25b6 copying\n[18:53:10] quiet line\n[18:53:10] done\n");
    EXPECT_EQ(events.events, (std::vector<EngineEvent>{EngineEvent::Log{"[18:52:09] PASS 1 \u25b6 copying", "info"},
                                                       EngineEvent::Log{"[18:53:10] done", "ok"}}));
    EXPECT_FALSE(fs::exists(s->jsonlFile()));
}

TEST_F(CardSessionTest, ALogLineThatCannotBeWrittenIsSaidOnceAndRemembered) {
    const auto s = make();
    EventLog events;
    s->setPost(events.handler());
    s->log("first", "");
    EXPECT_FALSE(s->logWriteFailed());
    // The drive of the log folder is full from now on.
    SafeWrite::testing::setWriteFunction([](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    });
    s->log("second", "ok");
    s->logQuiet("third");
    SafeWrite::testing::setWriteFunction({});
    EXPECT_TRUE(s->logWriteFailed());
    EXPECT_EQ(readFile(s->logFile()), "[18:52:09] first\n");
    const std::string said = "[18:52:09] Log ✗ — could not write " + s->logFile().string() + ": " +
                             std::strerror(ENOSPC) + " — the staged copies are kept.";
    // The line that failed is still posted, followed by one failure notice. The third line fails
    // too, but it is quiet and the notice has already been given, so the handler sees three events
    // in all. The file keeps only the line from before the failure.
    EXPECT_EQ(events.events,
              (std::vector<EngineEvent>{EngineEvent::Log{"[18:52:09] first", ""}, EngineEvent::Log{"[18:52:09] second", "ok"},
                                        EngineEvent::Log{said, "fail"}}));
}

// One call, one line: a line break or other control character in a file
// name is written escaped; only a text of several lines on purpose keeps its
// line feeds.
TEST_F(CardSessionTest, ControlCharactersAreEscapedInTheHumanLog) {
    const auto s = make();
    s->log("file a\nb\r\x1b[2J\x7f.MP4\tok");
    s->logLines("two\nlines\a");
    // Line feed, carriage return, escape and delete come out as visible text, with two uppercase
    // hex digits where there is no short form, while the tab passes through. logLines() keeps its
    // line feed but still escapes the bell, and it puts the time only before the first line.
    EXPECT_EQ(readFile(s->logFile()), "[18:52:09] file a\\nb\\r\\x1B[2J\\x7F.MP4\tok\n[18:52:09] two\nlines\\x07\n");
}

TEST_F(CardSessionTest, JSONLinesRecordsHaveTheBaseMembersInOrder) {
    const auto s = make();
    std::vector<std::string> shipped;
    s->setLiveSink([&](const std::string& text) { shipped.push_back(text); });
    // "event" and "lane" are also base members, so the values given here replace the defaults at
    // their usual place and are not added a second time. "_msg" still carries the name passed to
    // jlog(). The remaining members follow after "session" in the order given.
    s->jlog("pass1_complete", {{"bytes", 1024}, {"event", "replaced"}, {"lane", "fpv"}, {"ok", true}, {"note", "caf\u00e9"}});
    s->jlog("empty");
    const auto written = lines(s->jsonlFile());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0],
              R"({"_time": "2024-03-05T13:07:09Z", "_msg": "pass1_complete", "job": "ferrow", "event": "replaced", )"
              R"("card": "SD128_AVA", "pilot_id": "pilot-7", "lane": "fpv", "host": "mac-1", "app_version": "16.11.3", )"
              R"("session": "20240305-185209-SD128_AVA", "bytes": 1024, "ok": true, "note": "caf\u00e9"})");
    // The lane is back to "pilot", which shows that members given to one record do not carry over
    // to the next.
    EXPECT_EQ(written[1],
              R"({"_time": "2024-03-05T13:07:09Z", "_msg": "empty", "job": "ferrow", "event": "empty", )"
              R"("card": "SD128_AVA", "pilot_id": "pilot-7", "lane": "pilot", "host": "mac-1", "app_version": "16.11.3", )"
              R"("session": "20240305-185209-SD128_AVA"})");
    // The live sink gets the very text of each line, without the line feed that ends it in the
    // file.
    EXPECT_EQ(shipped, written);
    EXPECT_EQ(readFile(s->jsonlFile()).back(), '\n');
}

TEST_F(CardSessionTest, LiveShippingGetsRecordsInTheOrderOfTheFile) {
    // The run thread and the copy and upload readers write records at once;
    // the log server must see them in the file's order.
    const auto s = make();
    std::mutex m;
    std::vector<std::string> shipped;
    // The mutex only protects the vector; it cannot restore order. If the session let another
    // thread write between its own file write and this call, two records could arrive swapped and
    // the comparison with the file would fail.
    s->setLiveSink([&](const std::string& text) {
        std::this_thread::yield();  // widen the gap between the write and the hand-over
        std::lock_guard<std::mutex> guard(m);
        shipped.push_back(text);
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) s->jlog("tick", {{"writer", t}, {"i", i}});
        });
    }
    for (auto& w : writers) w.join();
    const auto written = lines(s->jsonlFile());
    ASSERT_EQ(written.size(), 800u);
    // Compares whole sequences, not sets. Four writers with 200 records each give 800 lines, and
    // any swap between two of them counts as a failure.
    EXPECT_EQ(shipped, written);
}

TEST_F(CardSessionTest, ProgressRecordsAtMostEveryFifteenSecondsThroughTheSink) {
    const auto s = make();
    EventLog events;
    s->setPost(events.handler());
    // The sink from post() does two things with an event: it folds it into the running progress
    // and passes it on to the handler. Progress records therefore need no separate call by the
    // code that posts.
    auto sink = s->post();
    sink(EngineEvent::Pass1Start{"/Volumes/SD128_AVA/DCIM", "/cache/DCIM"});
    for (int i = 1; i <= 40; ++i) {  // several events a second
        time.advance(374ms);
        sink(EngineEvent::FilePct{i, "80MB/s", "0:01:00"});
        sink(EngineEvent::Overall{i, 40});
    }
    // 40 × 374 ms = 14.96 s: nothing yet.
    EXPECT_FALSE(fs::exists(s->jsonlFile()));
    // Brings the total to 14.96 s + 0.04 s = 15 s exactly, so the interval counts as over when it
    // is reached, not only when it is passed.
    time.advance(40ms);
    sink(EngineEvent::Overall{41, 41});
    const auto written = lines(s->jsonlFile());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find(R"("event": "progress", )"), std::string::npos);
    // The record combines the latest of each kind: pass 1 from the start event, 40 percent and
    // 80.0 from the last FilePct, whose speed text is turned into a number, and 41 of 41 files
    // from the Overall event that triggered the write.
    EXPECT_NE(written[0].find(R"("pass": 1, "interval_s": 15, "percent": 40, "mb_per_s": 80.0, "files_done": 41, )"
                              R"("files_total": 41})"),
              std::string::npos);
    // Every event reached the handler, in the order posted.
    ASSERT_EQ(events.events.size(), 82u);
    EXPECT_EQ(events.events[0].name(), "pass1Start");
    EXPECT_EQ(events.events[79], EngineEvent(EngineEvent::FilePct{40, "80MB/s", "0:01:00"}));
    EXPECT_EQ(events.events[81], EngineEvent(EngineEvent::Overall{41, 41}));

    // observeLive folds without posting.
    time.advance(15s);
    s->observeLive(EngineEvent::Overall{42, 42});
    EXPECT_EQ(lines(s->jsonlFile()).size(), 2u);
    EXPECT_EQ(events.events.size(), 82u);
}

TEST_F(CardSessionTest, RenamingTheCard) {
    const auto s = make();
    EventLog events;
    s->setPost(events.handler());
    // Setting the name the card already has must leave no trace: no log line, no record and no
    // event.
    s->setCard("SD128_AVA", "remembered");
    EXPECT_FALSE(fs::exists(s->logFile()));
    EXPECT_FALSE(fs::exists(s->jsonlFile()));
    EXPECT_TRUE(events.events.empty());

    s->setCard("SD128_AVA.2", "naming");
    EXPECT_EQ(s->card(), "SD128_AVA.2");
    EXPECT_EQ(readFile(s->logFile()), "[18:52:09] Card name for this run: SD128_AVA \u2192 SD128_AVA.2\n");
    const auto records = lines(s->jsonlFile());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find(R"("card": "SD128_AVA.2", )"), std::string::npos);
    // The record already carries the new name in its base "card" member and holds the old one only
    // in "from". Without a UUID argument the member is still written, as null, so the record keeps
    // the same shape.
    EXPECT_NE(records[0].find(R"("from": "SD128_AVA", "to": "SD128_AVA.2", "source": "naming", "uuid": null})"),
              std::string::npos);
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_EQ(events.events[0].name(), "log");
    EXPECT_EQ(events.events[1], EngineEvent(EngineEvent::CardRenamed{"SD128_AVA", "SD128_AVA.2"}));

    // The logs and the session keep the first name.
    EXPECT_EQ(s->logFile().filename(), "offload-SD128_AVA-20240305-185209.log");
    EXPECT_EQ(s->sessionID(), "20240305-185209-SD128_AVA");
    s->setCard("X", "naming", "UUID-1");
    EXPECT_NE(lines(s->jsonlFile()).back().find(R"("uuid": "UUID-1"})"), std::string::npos);
}

TEST_F(CardSessionTest, AFolderCard) {
    // The two names go to different places: the session ID is built from the folder's own name,
    // "Shoot 12", while the log file uses the card name "SD_FLD.3". Code that matches logs to
    // sessions cannot derive one from the other for a folder card.
    const auto s = make("Shoot 12", "SD_FLD.3");
    EXPECT_TRUE(s->isFolderCard());
    EXPECT_EQ(s->card(), "SD_FLD.3");
    EXPECT_EQ(s->sessionID(), "20240305-185209-Shoot 12");
    EXPECT_EQ(s->logFile().filename(), "offload-SD_FLD.3-20240305-185209.log");
    EXPECT_FALSE(s->isOnboardStorage());
    const LogFields expected = {{"card_type", "folder"},
                                {"card_type_src", "label"},
                                {"folder_card", true},
                                {"folder_path", (tmp / "Volumes/Shoot 12").string()}};
    EXPECT_EQ(s->cardFields(), expected);
}

// The disk facts of every volume: a drone's own storage over USB.
class DroneStorageDisk : public DiskFactsReading {
public:
    explicit DroneStorageDisk(double bytes) : bytes_(bytes) {}
    // Ignores the path, so each volume looks like the same gadget and only the size and the volume
    // name can sway the result. The counter is mutable because this method is const, and it shows
    // how often the disk was really read.
    std::optional<DiskFacts> facts(const std::string&) const override {
        ++calls;
        DiskFacts f;
        f.mediaName = "Linux File-Stor Gadget";
        f.busProtocol = "USB";
        f.totalSize = static_cast<std::uint64_t>(bytes_);
        f.fileSystem = "ExFAT";
        return f;
    }
    mutable std::atomic<int> calls{0};

private:
    double bytes_;
};

TEST_F(CardSessionTest, CardFactsAreProbedOnceAndDecideOnboardStorage) {
    struct Case {
        std::string volume;
        double bytes;
        bool onboard;
    };
    // The same media name gives different answers: at 58.2 GB "Untitled" counts as onboard by its
    // media, at 63.9 GB it falls back to the lane and becomes "tf_drone". "ONB46" is onboard at
    // 63.9 GB because the label alone decides.
    for (const auto& c : std::vector<Case>{{"Untitled", 58.2e9, true}, {"Untitled", 63.9e9, false}, {"ONB46", 63.9e9, true}}) {
        SCOPED_TRACE(c.volume + " " + std::to_string(c.bytes));
        auto settings = settingsIn(tmp);
        auto disk = std::make_shared<DroneStorageDisk>(c.bytes);
        settings.disks = disk;
        const auto s = test::TestSession{.mount = tmp / "Volumes" / c.volume,
                                         .logDir = tmp / "Logs",
                                         .settings = settings,
                                         .role = "fpv",
                                         .now = time.source()}
                           .open();
        EXPECT_EQ(s->isOnboardStorage(), c.onboard);
        const auto fields = s->cardFields();
        // Third request for the same facts, after isOnboardStorage() and cardFields(). The count
        // below proves that the first answer was kept and not read again.
        s->medium().probe();
        EXPECT_LE(disk->calls.load(), 1);  // no whole disk named: one read, kept
        JSONObject o;
        for (const auto& [k, v] : fields) o.set(k, v);
        // Facts the disk did not supply appear as null and are not left out, and the order of
        // members is fixed, so the whole text can be compared.
        EXPECT_EQ(o.dumps(), std::string(R"({"card_type": ")") + (c.onboard ? "onboard" : "tf_drone") +
                                 R"(", "card_type_src": ")" +
                                 (c.volume == "ONB46" ? "label" : c.onboard ? "media" : "lane") +
                                 R"(", "card_media": "Linux File-Stor Gadget", "card_proto": "USB", "card_reader": null, )"
                                 R"("card_solid": null, "card_removable": null, "card_block": null, "card_media_gb": )" +
                                 (c.bytes < 60e9 ? "58.2" : "63.9") + R"(, "card_fs": "ExFAT"})");
        // An explicit setting overrides what the probe decided, in both directions.
        s->medium().setOnboardStorage(!c.onboard);
        EXPECT_EQ(s->isOnboardStorage(), !c.onboard);
    }
}

TEST_F(CardSessionTest, HostileCardNamesStayInsideTheLogFolder) {
    const std::string euro = "\xE2\x82\xAC";
    std::string long300;
    for (int i = 0; i < 100; ++i) long300 += euro;
    // The length 3 is needed for the name with a zero byte: without it the string would end after
    // "a". The long name is 100 three-byte characters, 300 bytes, which is more than the 255
    // checked below.
    const std::vector<std::string> names = {"../../x", "-rf", "a\nb", std::string("a\0b", 3), long300, "..", ".", "a/b"};
    for (const auto& name : names) {
        // The names hold line breaks and zero bytes, so the trace shows them in JSON form to stay
        // readable.
        SCOPED_TRACE(UnicodeText::jsonString(name));
        TempFolder t;
        const fs::path logDir = t / "logs";
        const auto s = test::TestSession{.mount = t / "vol",
                                         .logDir = logDir,
                                         .settings = settingsIn(t),
                                         .role = "fpv",
                                         .cardName = name,
                                         .now = time.source()}
                           .open();
        s->log("Card: " + s->card());
        s->jlog("session_start");

        // A fresh folder per name makes this a full check: had a name such as "../../x" led out of
        // the log folder, a second entry would turn up beside "logs".
        EXPECT_EQ(test::folderNames(t.path()), (std::vector<std::string>{"logs"}));
        const auto files = test::folderNames(logDir);
        ASSERT_EQ(files.size(), 2u);
        for (const auto& f : files) {
            EXPECT_EQ(f.rfind("offload-", 0), 0u) << f;
            EXPECT_LE(f.size(), 255u);
            EXPECT_EQ(f.find('/'), std::string::npos);
            EXPECT_EQ(f.find('\0'), std::string::npos);
            EXPECT_EQ(f.find('\n'), std::string::npos);
            EXPECT_TRUE(f.ends_with("-20240305-185209.log") || f.ends_with("-20240305-185209.jsonl")) << f;
        }
        // The name stays in the log texts, its control characters escaped:
        // one line stays one line.
        EXPECT_EQ(readFile(s->logFile()), "[18:52:09] Card: " + CardSession::escapedControls(name) + "\n");
        const auto record = parseJSONObject(lines(s->jsonlFile())[0]);
        ASSERT_TRUE(record.has_value());
        // Only the file name is altered for the file system. The JSON record gives back the exact
        // original name, zero byte and line break included.
        EXPECT_EQ(record->getString("card"), name);
    }
    // A cut name never ends inside a UTF-8 sequence.
    const std::string cut = CardSession::logFileName(long300, "20240305-185209", ".jsonl");
    // The prefix "offload-" takes 8 bytes and the stamp with its extension 22, which leaves 225
    // for the name: exactly 75 characters of three bytes. The ending is never shortened, so a
    // session's files stay recognisable.
    EXPECT_EQ(cut.size(), 8u + 75 * 3 + 22);  // 255 bytes
    EXPECT_TRUE(cut.ends_with(euro + "-20240305-185209.jsonl"));
}

TEST_F(CardSessionTest, SessionStartAndCompleteMarkTheSessionAndTheHealthRecorder) {
    const auto s = make();
    // Moves the clock away from the opening time, so the checks can tell that the run starts with
    // the session_start record and not when the session object is made.
    time.advance(5s);
    s->jlog("session_start", {{"dcim_count", 1}});
    EXPECT_TRUE(s->sessionOpen());
    {
        std::lock_guard<std::mutex> g(s->healthRun().lock);
        EXPECT_EQ(s->healthRun().started, "2024-03-05T13:07:14Z");
        EXPECT_EQ(s->healthRun().startedAt, kStart + 5s);
        EXPECT_TRUE(s->healthRun().hwStarted);
    }
    // The elapsed time is deliberately text where a number belongs. The record must still be
    // written and the session closed.
    s->jlog("session_complete", {{"outcome", "success"}, {"failures", 0}, {"elapsed_s", "oops"}});
    EXPECT_FALSE(s->sessionOpen());
    EXPECT_EQ(lines(s->jsonlFile()).size(), 2u);
}

TEST_F(CardSessionTest, RecordHealthKeepsAMismatchForTheRun) {
    const auto s = make();
    s->recordHealth("SD128_AVA", false, 91.5);
    // A later clean result must not hide the earlier mismatch, and a missing speed must not erase
    // the 91.5 already measured. The card is also listed once although it was recorded twice.
    s->recordHealth("SD128_AVA", true, std::nullopt);
    std::lock_guard<std::mutex> g(s->healthRun().lock);
    EXPECT_EQ(s->healthRun().p2Clean, false);
    EXPECT_EQ(s->healthRun().p1Mbps, 91.5);
    EXPECT_EQ(s->settings().health.cardNames(), (std::vector<std::string>{"SD128_AVA"}));
}

TEST_F(CardSessionTest, CancelStopsTheRunningToolAndReachesEveryOwner) {
    const auto s = make();
    // Several owners hear the one cancel, each once, however often it comes.
    std::atomic<int> runHook{0}, downloadHook{0};
    CardSession::StopCallback run(s->stopToken(), [&] { ++runHook; });
    std::optional<CardSession::StopCallback> download;
    download.emplace(s->stopToken(), [&] { ++downloadHook; });
    EXPECT_FALSE(s->cancelled());
    s->cancel();  // no child: only the owners
    EXPECT_TRUE(s->cancelled());
    EXPECT_EQ(runHook.load(), 1);
    EXPECT_EQ(downloadHook.load(), 1);
    // An owner that comes after the cancel hears it at once.
    std::atomic<int> lateHook{0};
    CardSession::StopCallback late(s->stopToken(), [&] { ++lateHook; });
    EXPECT_EQ(lateHook.load(), 1);

    ProcessResult result;
    std::thread runner([&] {
        ProcessOptions options;
        options.handle = s->child();
        result = ProcessRunner::run("/bin/sleep", {"30"}, 60, options);
    });
    // Waits until the tool really runs, so that the second cancel() has a child to stop.
    test::eventually([&] { return s->child()->pid() > 0; });
    const auto started = std::chrono::steady_clock::now();
    s->cancel();
    runner.join();
    // 128 plus the signal number shows the tool was ended by SIGTERM. With a sleep of 30 seconds
    // and a limit of 60, finishing within 5 also rules out a normal end or a timeout.
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The second cancel() stopped the child but did not call the owners again; each hook still
    // stands at 1.
    EXPECT_EQ(runHook.load(), 1);
    EXPECT_EQ(downloadHook.load(), 1);
}

TEST_F(CardSessionTest, ConcurrentWritersAndAnOutsideAppenderNeverMixLines) {
    const auto s = make();
    // rsync's own log file appends to the same ".log" from another process.
    std::thread outside([&] {
        // O_APPEND places each write at the current end of the file, and each line goes out in a
        // single write. Both are needed for lines of different writers to stay whole.
        const int fd = ::open(s->logFile().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 500; ++i) {
            const std::string line = "rsync line " + std::to_string(i) + "\n";
            ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
        ::close(fd);
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i) {
                s->log("worker " + std::to_string(t) + " line " + std::to_string(i));
                s->jlog("tick", {{"worker", t}, {"i", i}});
            }
        });
    }
    outside.join();
    for (auto& w : workers) w.join();

    int rsyncLines = 0, sessionLines = 0;
    // Every line must match one of the two forms from its first character. A fragment or two
    // joined lines would either match neither form or upset the totals of 500 and 4 × 250 = 1000.
    // The clock stands still, so all session lines share one prefix.
    for (const auto& line : lines(s->logFile())) {
        if (line.rfind("rsync line ", 0) == 0) ++rsyncLines;
        else if (line.size() > 11 && line.rfind("[18:52:09] worker ", 0) == 0) ++sessionLines;
        else ADD_FAILURE() << "mixed line: " << line;
    }
    EXPECT_EQ(rsyncLines, 500);
    EXPECT_EQ(sessionLines, 1000);
    const auto records = lines(s->jsonlFile());
    EXPECT_EQ(records.size(), 1000u);
    for (const auto& r : records) EXPECT_TRUE(parseJSONObject(r).has_value()) << r;
}

TEST_F(CardSessionTest, AHelperThreadMayOutliveTheRunsOwnReference) {
    auto events = std::make_shared<EventLog>();
    std::thread helper;
    fs::path logFile;
    std::promise<void> dropped;
    {
        auto s = make();
        s->setPost(events->handler());
        logFile = s->logFile();
        auto sink = s->post();
        // The helper holds the session only weakly, but it also owns a copy of the sink. The
        // promise makes it wait until the run's reference is gone, so the order does not depend on
        // thread timing.
        helper = std::thread([sink, weak = std::weak_ptr<CardSession>(s), dropped = dropped.get_future()] {
            dropped.wait();
            sink(EngineEvent::Status{"still reporting"});
            if (auto session = weak.lock()) session->log("late line");
        });
    }  // the run's reference is gone here
    dropped.set_value();
    helper.join();
    // Two events mean that the weak pointer could still be locked: the status came through the
    // sink, and the second event is the log line. So the sink itself keeps the session alive for
    // as long as a helper holds it.
    ASSERT_EQ(events->events.size(), 2u);
    EXPECT_EQ(events->events[0], EngineEvent(EngineEvent::Status{"still reporting"}));
    EXPECT_EQ(readFile(logFile), "[18:52:09] late line\n");
}

TEST_F(CardSessionTest, QuestionsAndFindingsReachTheHandlerOrNoOne) {
    auto s = make();
    std::vector<StagingCandidate> options(1);
    options[0].path = "/media/usb";
    ClockCheck::Verdict verdict;
    verdict.device = "DJI FC3582";

    // Without handlers the steps may ask and tell all the same: no answer, nothing thrown.
    const question::StagingShortage shortage{"CARD", 10, 5, options};
    EXPECT_EQ(s->questions().ask(shortage), std::nullopt);
    EXPECT_NO_THROW((void)s->questions().ask(question::LargeCard{"CARD", 256, 12}));
    EXPECT_NO_THROW(s->questions().reportClockFinding(verdict));

    std::vector<std::string> heard;
    // Handlers are kept by question type, so each kind of question has its own and setting one
    // leaves the others alone. The lambdas refer to local variables and must not be called after
    // the test ends.
    s->questions().answerWith<question::StagingShortage>([&](const question::StagingShortage& q) {
        heard.push_back("shortage " + q.card + " " + std::to_string(q.neededBytes) + " " +
                        std::to_string(q.freeBytes) + " " + q.options.at(0).path);
        return std::optional<std::string>("/media/usb");
    });
    s->questions().answerWith<question::LargeCard>([&](const question::LargeCard& q) {
        heard.push_back("large " + std::to_string(static_cast<int>(q.cardGB)) + " " +
                        std::to_string(static_cast<int>(q.freeGB)));
        return question::LargeCard::Seen{};
    });
    s->questions().setClockFindingHandler([&](const ClockCheck::Verdict& v) { heard.push_back("clock " + v.device); });
    EXPECT_EQ(s->questions().ask(shortage), std::optional<std::string>("/media/usb"));
    (void)s->questions().ask(question::LargeCard{"CARD", 256, 12});
    s->questions().reportClockFinding(verdict);
    EXPECT_EQ(heard, (std::vector<std::string>{"shortage CARD 10 5 /media/usb", "large 256 12", "clock DJI FC3582"}));

    // Cleared, the question takes its fallback again.
    s->questions().answerWith<question::StagingShortage>({});
    // Passing an empty handler removes the earlier one, so the answer is nothing again and not the
    // last path given.
    EXPECT_EQ(s->questions().ask(shortage), std::nullopt);
}

// Reads the real clock, so only the shape can be checked: eight characters with colons at
// positions 2 and 5, as in 18:52:09.
TEST(CardSessionClock, TsIsTheLocalTimeOfDay) {
    const std::string t = CardSession::ts();
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[2], ':');
    EXPECT_EQ(t[5], ':');
}

}  // namespace
}  // namespace ferrow
