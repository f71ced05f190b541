// The per-run card-health recorder writing into a real "cards.sqlite": the
// run's card row and session row, hardware facts that come late, runs that
// end early and database errors.

#include "engine/records/CardHealthRun.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "cards/health/CardHealthDB.hpp"
#include "engine/records/CardSession.hpp"
#include "support/FixedClock.hpp"
#include "support/TempFolder.hpp"
#include "support/TestSession.hpp"
#include "engine/records/EngineEvent.hpp"

namespace ferrow {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;

// These facts make up the identity key "cid:74-00c0ffee--USD00": the manufacturer in hex, the
// serial in lower case and the product name.
CardHardwareInfo sdFacts() {
    CardHardwareInfo hw;
    hw.mfrID = 0x74;
    hw.serial = "00C0FFEE";
    hw.productName = "USD00";
    hw.busMode = "UHS-I: SDR104";
    hw.smart = "Verified";
    return hw;
}

// Each pair is a count and its bytes. Panorama tiles are stored with the photos, 2 + 1 = 3, and
// the subtitles as other files. The bytes add up to 3000 + 200 + 10 + 30 = 3240.
CardInventory inventory() {
    CardInventory inv;
    inv.videos = {3, 3000};
    inv.photos = {2, 200};
    inv.panoTiles = {1, 10};
    inv.srt = {3, 30};
    return inv;
}

class CardHealthRunTest : public ::testing::Test {
protected:
    // Opens a session whose recorder writes to recordTo. That pointer is copied into the settings
    // here, so a test that wants another database has to set it before this call.
    std::shared_ptr<CardSession> session(CardHardwareRead read = {}) {
        EngineSettings s("/usr/bin/rsync", "pilot-7", "16.11.3", tmp / "staging",
                         Ledger(tmp / "transfer-ledger.json", "0a1b"),
                         CardHealthStore(tmp / "card-health.json", test::fixedClock()), std::nullopt, std::nullopt,
                         [] { return FleetLaneMap{}; }, "");
        s.cardDB = recordTo;
        s.disks = nullptr;
        s.hardwareRead = std::move(read);
        // The last part of the mount path becomes the card's label in the database, dot included.
        auto made = test::TestSession{.mount = tmp / "Volumes/TF128_A3S.7",
                                      .logDir = tmp / "Logs",
                                      .settings = s,
                                      .role = "fpv",
                                      .stamp = "20240305-101500"}
                        .open();
        made->setPost([this](const EngineEvent& event) {
            if (const auto* log = event.as<EngineEvent::Log>()) {
                // Events may be posted from a thread other than the test's, so the list is changed
                // under the lock.
                std::lock_guard guard(lock);
                logs.push_back(*log);
            }
        });
        return made;
    }
    std::vector<CardIngest> onlyCardSessions() {
        const auto cards = db->cards();
        EXPECT_EQ(cards.size(), 1u);
        // A failed EXPECT does not stop the function, so an empty list is handled here before the
        // first card is used.
        return cards.empty() ? std::vector<CardIngest>{} : db->sessions(cards[0].id);
    }

    // Declared before the database, which lives in this folder, so the folder is removed last.
    TempFolder tmp;
    std::shared_ptr<CardHealthDB> db = CardHealthDB::open((tmp / "cards.sqlite").string()).db;
    // The database the next session records to.
    std::shared_ptr<CardHealthDB> recordTo = db;
    std::mutex lock;
    std::vector<EngineEvent::Log> logs;
};

TEST_F(CardHealthRunTest, AFinishedRunLeavesItsCardAndSessionWithTheHardwareFacts) {
    auto s = session([](const std::string& mount, const DiskFactsReading*) -> std::optional<CardHardwareInfo> {
        EXPECT_EQ(std::filesystem::path(mount).filename(), "TF128_A3S.7");
        return sdFacts();
    });
    // The recorder follows the session's own log records: this one starts the run, and
    // "session_complete" stores it with the outcome, failures and elapsed time it carries.
    s->jlog("session_start");
    s->healthRun().setCounts(inventory());
    s->medium().noteDevice("", "A3S");
    s->recordHealth(s->card(), false, 41.5);
    s->recordHealth(s->card(), true, 80.0);  // a later clean folder does not undo the mismatch
    s->jlog("session_complete", {{"outcome", "success"}, {"failures", 0}, {"elapsed_s", 42}});
    // Rows are written apart from the run's thread, so they are read only once the database has
    // settled.
    db->settle();

    const auto cards = db->cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].identityKey, "cid:74-00c0ffee--USD00");
    EXPECT_EQ(cards[0].label, "TF128_A3S.7");
    EXPECT_EQ(cards[0].droneCode, "A3S");
    const auto sessions = db->sessions(cards[0].id);
    ASSERT_EQ(sessions.size(), 1u);
    const CardIngest& r = sessions[0];
    EXPECT_EQ(r.outcome, "success");
    EXPECT_EQ(r.elapsedSec, 42);
    EXPECT_EQ(r.videos, 3);
    EXPECT_EQ(r.photos, 3);
    EXPECT_EQ(r.other, 3);
    EXPECT_EQ(r.bytes, 3240);
    // The speed is that of the second call, 80.0, and not the mean of 41.5 and 80.0, while the
    // clean flag keeps the first call's false.
    EXPECT_EQ(r.pass1Mbps, 80.0);
    EXPECT_EQ(r.pass2Clean, false);
    EXPECT_EQ(r.reader, "built-in SD reader");
    EXPECT_EQ(r.busMode, "UHS-I: SDR104");
    EXPECT_EQ(r.smart, "Verified");
    EXPECT_EQ(db->health(cards[0]).level, CardHealthLevel::yellow);
}

TEST_F(CardHealthRunTest, LateHardwareFactsNeitherHoldTheRunNorTheRecord) {
    // Shared with the reading callback, which may still be looping on another thread when this
    // function's own variables are gone.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto s = session([release](const std::string&, const DiskFactsReading*) -> std::optional<CardHardwareInfo> {
        while (!release->load()) std::this_thread::sleep_for(5ms);
        return sdFacts();
    });
    // Long enough that a loaded machine cannot make the run's own step
    // look like the wait.
    s->healthRun().hardwareWait = 3s;
    s->jlog("session_start");
    s->healthRun().setCounts(inventory());
    const auto start = std::chrono::steady_clock::now();
    s->jlog("session_complete", {{"outcome", "success"}, {"failures", 0}});
    // The limit of 2 s lies below the hardware wait of 3 s, so a run that waited for the facts
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the run's thread never waits
    db->settle();
    // Released only after the database has settled, so the row was certainly written without the
    // facts. Without the release the callback would loop for ever.
    release->store(true);
    const auto sessions = onlyCardSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].reader, "");
    EXPECT_EQ(sessions[0].busMode, std::nullopt);
    // No folder result was recorded in this run, so the clean flag and the speed are absent and
    // not false or 0.
    EXPECT_EQ(sessions[0].pass2Clean, std::nullopt);
    EXPECT_EQ(sessions[0].pass1Mbps, std::nullopt);
    // Searching backwards from position 0 gives 0 only when the key begins with "cid:". Without
    // the hardware facts the card needs another kind of key.
    EXPECT_NE(db->cards().at(0).identityKey.rfind("cid:", 0), 0u);
}

// With no counts set there is no session row, but the card's own row is still written with its
// label.
TEST_F(CardHealthRunTest, ARunEndedBeforeItsInventoryRecordsTheCardOnly) {
    auto s = session();
    s->jlog("session_start");
    s->jlog("session_complete", {{"outcome", "cancelled"}});
    db->settle();
    EXPECT_TRUE(onlyCardSessions().empty());
    EXPECT_EQ(db->cards().at(0).label, "TF128_A3S.7");
}

TEST_F(CardHealthRunTest, StartAndElapsedTimeWithoutTheirRecords) {
    // No "session_start": the session starts when it is recorded.
    auto s = session();
    s->healthRun().setCounts(inventory());
    // Times in this one UTC text form sort as text in the order of time, so plain string
    // comparison works below.
    const std::string before = Clock::system().utcISOZ();
    s->jlog("session_complete", {{"outcome", "success"}, {"elapsed_s", "12"}});
    db->settle();
    auto sessions = onlyCardSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_GE(sessions[0].started, before);
    EXPECT_LE(sessions[0].started, sessions[0].ended);
    EXPECT_GE(sessions[0].elapsedSec, 0);  // "12" is no integer: measured instead
    EXPECT_LT(sessions[0].elapsedSec, 60);

    // A run started 90 s ago without an "elapsed_s".
    auto older = session();
    older->healthRun().setCounts(inventory());
    {
        // The run's start fields are shared with the recorder's own work, so they are changed
        // under its lock.
        std::lock_guard guard(older->healthRun().lock);
        older->healthRun().started = "2024-03-05T10:00:00Z";
        // Moved back 90 s, so that the elapsed time measured at the end has to be at least 90.
        older->healthRun().startedAt = std::chrono::system_clock::now() - 90s;
    }
    older->jlog("session_complete", {{"outcome", "failure"}, {"failures", 2}});
    db->settle();
    sessions = onlyCardSessions();
    ASSERT_EQ(sessions.size(), 2u);
    // This run was recorded second and stands second, although its start is earlier than the first
    // one's: the rows do not come sorted by start.
    EXPECT_EQ(sessions[1].started, "2024-03-05T10:00:00Z");
    EXPECT_GE(sessions[1].elapsedSec, 90);
    EXPECT_EQ(sessions[1].failures, 2);
}

TEST_F(CardHealthRunTest, ADatabaseErrorBecomesOneLogLine) {
    auto s = session();
    s->healthRun().setCounts(inventory());
    // Dropped after the session is opened, so the recorder meets the error only when it writes the
    // finished run.
    db->sql().exec("DROP TABLE sessions");
    s->jlog("session_complete", {{"outcome", "success"}});
    db->settle();
    std::lock_guard guard(lock);
    int lines = 0;
    for (const auto& log : logs) {
        // Other log lines of the session are passed over; only the database error is counted.
        if (log.text.find("Card Health database: SQLite error ") == std::string::npos) continue;
        ++lines;
        EXPECT_EQ(log.tag, "info");
    }
    EXPECT_EQ(lines, 1);
    // The card and its session went together: neither is stored.
    EXPECT_EQ(db->sql().scalarInt("SELECT count(*) FROM cards"), 0);
}

TEST_F(CardHealthRunTest, WithoutADatabaseNothingIsRecorded) {
    // The fixture's database stays open, so the empty card list at the end shows that the run did
    // not fall back to it.
    recordTo = nullptr;
    auto s = session();
    s->healthRun().setCounts(inventory());
    s->jlog("session_complete", {{"outcome", "success"}});
    db->settle();
    EXPECT_TRUE(db->cards().empty());
}

}  // namespace
}  // namespace ferrow
