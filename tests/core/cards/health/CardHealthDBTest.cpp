/*
 * Checks the card database, mostly on a real SQLite file in a temporary folder: opening and
 * upgrading, finding the row for a sighting, recording runs, logging S.M.A.R.T. changes, merging
 * rows and writing from two connections. Most tests follow one path: upsertCard turns a sighting
 * into a row id, and record, setNote or noteSMART then hang data on that id. A row's key shows how
 * well the card is known, from hardware facts ("cid:") through volume UUID ("uuid:") and name
 * ("label:") down to the bare time of the sighting ("unknown:").
 */
#include "cards/health/CardHealthDB.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "support/TempFolder.hpp"

namespace fs = std::filesystem;

namespace ferrow {
namespace {

using test::folderNames;
using test::readFile;
using test::TempFolder;

// Two calls with different serials stand for two cards of the same model and date. The hardware
// key is made from these facts: serial "ABCD1234" gives "cid:03-abcd1234-2023-04-SN128", with the
// maker's number padded to two digits and the serial in lower case.
CardHardwareInfo sdFacts(const std::string& serial, std::optional<std::string> smart = std::nullopt) {
    CardHardwareInfo hw;
    hw.mfrID = 3;
    hw.productName = "SN128";
    hw.revision = "8.0";
    hw.serial = serial;
    hw.mfgDate = "2023-04";
    hw.standardVersion = "6.0";
    // Stored as two values: "SDXC" becomes the standard and the part in brackets the speed class.
    hw.cardClass = "SDXC (UHS-I U3)";
    hw.capacityBytes = 127865454592;
    hw.smart = std::move(smart);
    return hw;
}

// The start time matters most here, because a card holds one session per start; two calls with the
// same start describe the same run.
CardIngest run(const std::string& started, const std::string& outcome = "success") {
    CardIngest s;
    s.started = started;
    s.ended = started;
    s.outcome = outcome;
    s.label = "TF128_A3S.7";
    s.videos = 3;
    s.reader = "USB";
    return s;
}

// Reads the table directly, past the record type. If the row was merged away, at(0) throws and the
// test fails.
std::string key(CardHealthDB& db, std::int64_t id) {
    return db.sql().query("SELECT identity_key FROM cards WHERE id = ?", {id}).at(0).string("identity_key").value();
}

// A table name cannot be bound as an SQL parameter, so it is joined into the text.
std::int64_t count(CardHealthDB& db, const std::string& table) {
    return db.sql().scalarInt("SELECT count(*) FROM " + table).value();
}

class CardHealthDBTest : public ::testing::Test {
protected:
    // Opens on first use, so a test can prepare the file beforehand. After db_.reset() the next
    // call opens the file again and so repeats the steps done at opening.
    CardHealthDB& db() {
        if (!db_) db_ = CardHealthDB::open((tmp / "cards.sqlite").string()).db;
        return *db_;
    }
    TempFolder tmp;
    // Declared after the folder so that it is destroyed first, letting go of the database before
    // the folder goes.
    std::shared_ptr<CardHealthDB> db_;
};

// ---- opening ----

TEST_F(CardHealthDBTest, ANewFileReachesTheLatestSchemaAndKeepsWhatIsStored) {
    const fs::path file = tmp / "support/cards.sqlite";
    {
        // The inner scope ends this connection before the file is opened again, so the later
        // checks read what was really stored.
        auto opened = CardHealthDB::open(file.string());
        EXPECT_FALSE(opened.backup);
        EXPECT_EQ(opened.db->sql().userVersion(), 5);
        ASSERT_TRUE(opened.db->setInfo("k", "one"));
        ASSERT_TRUE(opened.db->setInfo("k", "two"));
        opened.db->upsertCard(std::nullopt, "SD64_X.1", "U-1", 0, "unknown", "2024-03-05T10:00:00Z", false);
    }
    auto again = CardHealthDB::open(file.string());
    EXPECT_EQ(again.db->info("k"), "two");
    EXPECT_EQ(again.db->info("missing"), std::nullopt);
    ASSERT_EQ(again.db->cards().size(), 1u);
    // Every column of every version is there.
    for (const char* column : {"spec_version", "bus_mode", "note_text", "flag_stopped", "flag_hyperlapse",
                               "note_updated", "kind_locked", "brand"}) {
        // Selecting a column that does not exist fails when the statement is prepared, so a
        // skipped schema step shows up here by column name.
        EXPECT_NO_THROW(again.db->sql().query(std::string("SELECT ") + column + " FROM cards")) << column;
    }
}

TEST_F(CardHealthDBTest, AFileOfANewerSchemaIsRefusedAndLeftInPlace) {
    const fs::path file = tmp / "cards.sqlite";
    {
        SQLiteDB raw(file.string());
        raw.exec("CREATE TABLE future (x)");
        // One above the latest schema, the smallest version that has to be refused.
        raw.setUserVersion(6);
    }
    // Taken after the raw connection has closed, so the bytes compared below are the finished
    // file.
    const std::string before = readFile(file);
    try {
        (void)CardHealthDB::open(file.string());
        FAIL() << "opened a newer file";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.message, "database schema v6 is newer than this app understands (v5)");
    }
    EXPECT_EQ(readFile(file), before);
    // The exact folder list also rules out a set-aside copy and leftover journal files.
    EXPECT_EQ(folderNames(tmp.path()), (std::vector<std::string>{"cards.sqlite"}));
}

TEST_F(CardHealthDBTest, AGarbageFileIsSetAsideAndAFreshDatabaseMade) {
    // A page full of "x" has no SQLite header, so the file cannot be read as a database.
    const fs::path file = tmp.file("cards.sqlite", std::string(4096, 'x'));
    tmp.file("cards.sqlite-wal", "junk");
    auto opened = CardHealthDB::open(file.string());
    ASSERT_TRUE(opened.backup);
    EXPECT_EQ(fs::path(*opened.backup).parent_path(), tmp.path());
    // rfind from position 0 tests for a prefix; the rest of the name differs from one run to the
    // next.
    EXPECT_EQ(fs::path(*opened.backup).filename().string().rfind("cards.sqlite.corrupt-", 0), 0u);
    EXPECT_EQ(readFile(*opened.backup), std::string(4096, 'x'));
    EXPECT_EQ(opened.db->sql().userVersion(), 5);
    EXPECT_TRUE(opened.db->cards().empty());
}

TEST_F(CardHealthDBTest, ALockedFileWaitsItsBusyTimeOutAndIsNeverSetAside) {
    const fs::path file = tmp / "cards.sqlite";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    // With a rollback journal an exclusive transaction shuts out readers too, which it would not
    // do in WAL mode. The insert makes sure that a journal file exists on disk.
    ASSERT_EQ(sqlite3_exec(other,
                           "PRAGMA journal_mode = DELETE; CREATE TABLE t (x); BEGIN EXCLUSIVE; "
                           "INSERT INTO t VALUES (1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW((void)CardHealthDB::open(file.string()), SQLiteError);
    // The lower bound shows that opening waited for the lock instead of giving up at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    // The journal belongs to the other writer. A locked file is healthy, so no "corrupt-" copy may
    // appear.
    EXPECT_EQ(folderNames(tmp.path()), (std::vector<std::string>{"cards.sqlite", "cards.sqlite-journal"}));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Once free, the same file opens and keeps the other writer's table.
    auto opened = CardHealthDB::open(file.string());
    EXPECT_FALSE(opened.backup);
    EXPECT_EQ(opened.db->sql().scalarInt("SELECT count(*) FROM t"), 1);
}

TEST(CardHealthDBMemory, InMemoryHasTheSameSchema) {
    auto db = CardHealthDB::inMemory();
    EXPECT_EQ(db->sql().userVersion(), 5);
    const auto id = db->upsertCard(std::nullopt, "A", std::nullopt, 0, "sd", "2024-01-01T00:00:00Z", false);
    EXPECT_EQ(db->cards().at(0).id, id);
}

// ---- keys and sightings ----

TEST(CardHealthDBKeys, WeakKeys) {
    // An empty key means that the label is too weak to recognise a card by.
    struct Case {
        std::string label;
        bool allowGeneric;
        std::optional<std::string> key;
    };
    // Labels lose spaces and tabs at both ends and are put in lower case. Generic names give a key
    // just when the caller allows them, and a blank label gives none even then.
    const Case cases[] = {
        {"  My Card \t", false, "label:my card"},
        {"Card\n", false, "label:card\n"},  // a line break is not trimmed, so this is no generic name
        {"Untitled", false, std::nullopt},
        {"NO NAME", false, std::nullopt},
        {"Untitled", true, "label:untitled"},
        {" \t ", true, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CardHealthDB::weakKey(c.label, c.allowGeneric), c.key) << c.label;
}

TEST_F(CardHealthDBTest, AWeakRowIsReKeyedByTheHardwareKeyAndOtherWeakRowsAbsorbed) {
    // A USB reader first: the card is known by its volume UUID.
    const auto usb = db().upsertCard(std::nullopt, "TF128_A3S.7", "U-1", 128000000000, "tf_drone",
                                     "2024-03-01T10:00:00Z", false);
    EXPECT_EQ(key(db(), usb), "uuid:U-1");
    db().record(run("2024-03-01T10:00:00Z"), usb);
    // An import without UUID: its own row under the name.
    const auto imported =
        db().upsertCard(std::nullopt, "TF128_A3S.7", std::nullopt, 0, "unknown", "2024-02-01T10:00:00Z", true);
    // Without a UUID the name alone does not lead to the row held under "uuid:U-1", so one card
    // has two rows for now.
    EXPECT_NE(imported, usb);
    EXPECT_EQ(key(db(), imported), "label:tf128_a3s.7");
    db().record(run("2024-02-01T10:00:00Z"), imported);
    ASSERT_TRUE(db().setNote(imported, "slow", true, false, "2024-02-02T00:00:00Z"));

    // The built-in reader: the same row takes the hardware key and the
    // imported row disappears into it.
    const auto hw = db().upsertCard(sdFacts("ABCD1234", "Verified"), "TF128_A3S.7", "U-1", 0, "tf_drone",
                                    "2024-03-05T10:00:00Z", false);
    // The UUID row keeps its id and changes its key, so sessions already stored under that id stay
    // attached.
    EXPECT_EQ(hw, usb);
    EXPECT_EQ(key(db(), hw), "cid:03-abcd1234-2023-04-SN128");
    const auto cards = db().cards();
    ASSERT_EQ(cards.size(), 1u);
    const CardRecord& c = cards[0];
    // One run from the USB row and one from the absorbed import.
    EXPECT_EQ(c.sessions, 2);
    // The surviving row had no note, so it takes over the one written on the imported row.
    EXPECT_EQ(c.noteText, "slow");
    EXPECT_TRUE(c.flagStopped);
    EXPECT_EQ(c.firstSeen, "2024-02-01T10:00:00Z");
    // The start of the newest run, not the sighting of 5 March, which recorded none.
    EXPECT_EQ(c.lastIngest, "2024-03-01T10:00:00Z");
    EXPECT_EQ(c.capacityBytes, 127865454592);  // the facts' size wins
    EXPECT_EQ(c.standard, "SDXC");
    EXPECT_EQ(c.speedClass, "UHS-I U3");
    EXPECT_EQ(c.mfrID, 3);
    EXPECT_EQ(c.smart, "Verified");
    EXPECT_EQ(db().smartHistory(hw).size(), 1u);
    EXPECT_EQ(db().names(hw).size(), 2u);  // the name with and without UUID

    // Seen again by its hardware key alone.
    EXPECT_EQ(db().upsertCard(sdFacts("ABCD1234"), "", std::nullopt, 0, "unknown", "2024-03-06T10:00:00Z", false),
              hw);
    EXPECT_EQ(db().cards().at(0).label, "TF128_A3S.7");  // an empty label overwrites nothing
    EXPECT_EQ(db().cards().at(0).smart, "Verified");     // nor does a missing status
}

TEST_F(CardHealthDBTest, TwoHardwareCardsThatOnceSharedANameStayApart) {
    const auto a = db().upsertCard(sdFacts("AAAA0001"), "DRONE", "U-9", 0, "sd", "2024-03-01T10:00:00Z", false);
    // Name and UUID both point at the first card, but that row already has a hardware key. A
    // different serial therefore makes a new row instead of taking over the old one.
    const auto b = db().upsertCard(sdFacts("BBBB0002"), "DRONE", "U-9", 0, "sd", "2024-03-02T10:00:00Z", false);
    EXPECT_NE(a, b);
    EXPECT_EQ(key(db(), a), "cid:03-aaaa0001-2023-04-SN128");
    EXPECT_EQ(key(db(), b), "cid:03-bbbb0002-2023-04-SN128");
    EXPECT_EQ(db().cards().size(), 2u);
}

TEST_F(CardHealthDBTest, ASightingWithoutAnythingToGoByGetsItsOwnRow) {
    // A generic name without a UUID leaves just the time for a key, so a later sighting has no way
    // back to this row.
    const auto a = db().upsertCard(std::nullopt, "Untitled", std::nullopt, 0, "unknown", "2024-03-01T10:00:00Z", false);
    EXPECT_EQ(key(db(), a), "unknown:2024-03-01T10:00:00Z");
    // Allowing generic names gives this sighting a key that can be found again, as the next call
    // shows by returning the same id.
    const auto b = db().upsertCard(std::nullopt, "Untitled", std::nullopt, 0, "unknown", "2024-03-01T11:00:00Z", true);
    EXPECT_EQ(key(db(), b), "label:untitled");
    EXPECT_EQ(db().upsertCard(std::nullopt, "Untitled", std::nullopt, 0, "unknown", "2024-03-01T12:00:00Z", true), b);
    EXPECT_EQ(db().upsertCard(std::nullopt, "Untitled", std::nullopt, 0, "unknown", "2024-03-01T13:00:00Z", false) ==
                  a,
              false);
}

TEST_F(CardHealthDBTest, KindsFollowTheNameUnlessTheUserLockedThem) {
    const auto folder = db().upsertCard(std::nullopt, "FLD_MAC_1", "U-F", 0, "sd", "2024-03-01T10:00:00Z", false);
    // The caller passed "sd", but a folder card's name overrules it.
    EXPECT_EQ(db().cards().at(0).kind, "folder");
    // A folder card named as this version names them.
    (void)db().upsertCard(std::nullopt, "FLD_PC.2", "U-G", 0, "sd", "2024-03-01T10:00:00Z", false);
    const auto cards = db().cards();
    const auto named = std::find_if(cards.begin(), cards.end(), [](const auto& c) { return c.label == "FLD_PC.2"; });
    ASSERT_NE(named, cards.end());
    EXPECT_EQ(named->kind, "folder");
    const auto card = db().upsertCard(std::nullopt, "MINE", "U-M", 0, "sd", "2024-03-01T10:00:00Z", false);
    // Setting a kind also locks it, so neither of the two sightings below may change it.
    ASSERT_TRUE(db().setKind(card, "cfexpress"));
    db().upsertCard(std::nullopt, "MINE", "U-M", 0, "tf_drone", "2024-03-02T10:00:00Z", false);
    db().upsertCard(std::nullopt, "MINE", "U-M", 0, "unknown", "2024-03-03T10:00:00Z", false);
    // Goes through db() on each call, so it still works after the reset below has closed the first
    // connection.
    const auto kindOf = [&](std::int64_t id) {
        return db().sql().query("SELECT kind FROM cards WHERE id = ?", {id}).at(0).string("kind").value();
    };
    EXPECT_EQ(kindOf(card), "cfexpress");

    // The fix-ups at opening: SD names of unknown cards become "sd", and the
    // Mac's folder cards become "folder" even when locked.
    db().sql().run("UPDATE cards SET kind = 'unknown', current_label = 'SD64_OLD' WHERE id = ?", {folder});
    const auto locked = db().upsertCard(std::nullopt, "X", "U-L", 0, "sd", "2024-03-01T10:00:00Z", false);
    ASSERT_TRUE(db().setKind(locked, "tf_osmo"));
    // Written by SQL because a sighting under this name would have its kind set at once. The lower
    // case also shows that the name is matched regardless of case.
    db().sql().run("UPDATE cards SET current_label = 'fld_mac_2' WHERE id = ?", {locked});
    db().sql().run("UPDATE cards SET current_label = 'SD_FLD.3' WHERE id = ?", {card});
    // The fix-ups run at opening, and the next db() call opens the file again.
    db_.reset();
    EXPECT_EQ(kindOf(folder), "sd");
    EXPECT_EQ(kindOf(locked), "folder");
    EXPECT_EQ(kindOf(card), "cfexpress");  // locked, and not a Mac folder name
}

// An edit the database refuses comes back as an error instead of vanishing.
TEST_F(CardHealthDBTest, AnEditTheDatabaseRefusesIsReported) {
    const auto card = db().upsertCard(std::nullopt, "MINE", "U-M", 0, "sd", "2024-03-01T10:00:00Z", false);
    // Makes SQLite refuse writes on this connection while reads go on working.
    db().sql().exec("PRAGMA query_only = ON");
    // The edits return their failure as a value instead of throwing, so they can all be tried
    // first and checked together.
    const std::vector<Result<void>> edits{db().setNote(card, "slow", true, false, "t"), db().setBrand(card, "Lexar"),
                                          db().setKind(card, "cfexpress"), db().setKind(card, std::nullopt),
                                          db().forget(card), db().setInfo("k", "v")};
    for (const Result<void>& edit : edits) {
        ASSERT_FALSE(edit);
        EXPECT_NE(edit.error().message.find("readonly"), std::string::npos) << edit.error().message;
    }
    db().sql().exec("PRAGMA query_only = OFF");
    EXPECT_EQ(db().cards().size(), 1u) << "the card is still there";
}

// ---- sessions and S.M.A.R.T. ----

TEST_F(CardHealthDBTest, RecordingTheSameRunTwiceKeepsOneRow) {
    const auto card = db().upsertCard(std::nullopt, "A", "U-A", 0, "sd", "2024-03-01T10:00:00Z", false);
    CardIngest first = run("2024-03-01T10:00:00Z", "cancelled");
    first.reader = "USB";
    first.busMode = "UHS-I SDR104";
    const auto rowID = db().record(first, card);
    CardIngest second = first;
    second.outcome = "success";
    second.videos = 9;
    second.pass1Mbps = 88.5;
    second.pass2Clean = false;
    second.reader = "built-in SD reader";
    second.busMode = std::nullopt;
    // Same card and same start, so the first row is updated and its id comes back.
    EXPECT_EQ(db().record(second, card), rowID);
    const auto sessions = db().sessions(card);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].videos, 9);
    EXPECT_EQ(sessions[0].outcome, "success");
    EXPECT_EQ(sessions[0].pass1Mbps, 88.5);
    EXPECT_EQ(sessions[0].pass2Clean, false);
    // Unlike the outcome, counts and speeds, the reader stays as first recorded, even though the
    // second write names another.
    EXPECT_EQ(sessions[0].reader, "USB");
    // The second write has no bus mode, and that does not erase the known one.
    EXPECT_EQ(sessions[0].busMode, "UHS-I SDR104");
}

TEST_F(CardHealthDBTest, OnlyCountedOutcomesMoveTheLastIngestAndNeverBack) {
    const auto card = db().upsertCard(std::nullopt, "A", "U-A", 0, "sd", "2024-03-01T10:00:00Z", false);
    const auto lastIngest = [&] { return db().cards().at(0).lastIngest; };
    db().record(run("2024-03-05T10:00:00Z", "cancelled"), card);
    // A cancelled run is stored but does not count as an ingest.
    EXPECT_EQ(lastIngest(), std::nullopt);
    db().record(run("2024-03-04T10:00:00Z", "skipped"), card);
    // A skipped run does count, and the cancelled one of 5 March does not hold it back.
    EXPECT_EQ(lastIngest(), "2024-03-04T10:00:00Z");
    db().record(run("2024-03-06T10:00:00Z", "failure"), card);
    db().record(run("2024-03-02T10:00:00Z", "success"), card);
    // The run of 2 March was recorded last but is older, so the date stays at 6 March.
    EXPECT_EQ(lastIngest(), "2024-03-06T10:00:00Z");
    // Sessions come newest first (6, 5, 4, 2 March), so index 3 is the last run recorded. Its
    // unset values must come back as absent, not as zero.
    const CardIngest absent = db().sessions(card).at(3);
    EXPECT_EQ(absent.pass1Mbps, std::nullopt);
    EXPECT_EQ(absent.pass2Clean, std::nullopt);
    EXPECT_EQ(absent.smart, std::nullopt);
}

TEST_F(CardHealthDBTest, SmartLogHoldsTheFirstStatusAndEveryChange) {
    const auto card = db().upsertCard(std::nullopt, "A", "U-A", 0, "sd", "2024-03-01T10:00:00Z", false);
    db().noteSMART(card, "Verified", "t1");
    db().noteSMART(card, "Verified", "t2");
    EXPECT_EQ(db().smartHistory(card).size(), 1u);
    db().noteSMART(card, "Failing", "t3");
    // A status is compared with the latest entry, not with the whole log, so a return to
    // "Verified" is logged again. Just the repeat at t2 is missing below.
    db().noteSMART(card, "Verified", "t4");
    EXPECT_EQ(db().smartHistory(card), (std::vector<CardHealthDB::SmartCheck>{
                                           {"t4", "Verified"}, {"t3", "Failing"}, {"t1", "Verified"}}));
}

TEST_F(CardHealthDBTest, MergeMovesEverythingAndLeavesClashesToGoWithTheLoser) {
    const auto keep = db().upsertCard(std::nullopt, "KEEP", "U-K", 0, "sd", "2024-03-05T10:00:00Z", false);
    const auto lose = db().upsertCard(std::nullopt, "LOSE", "U-L", 0, "sd", "2024-03-01T10:00:00Z", false);
    db().upsertCard(std::nullopt, "KEEP", "U-L", 0, "sd", "2024-03-01T11:00:00Z", false);  // a name on `lose`
    db().record(run("2024-03-01T10:00:00Z", "success"), lose);
    db().record(run("2024-03-02T10:00:00Z", "cancelled"), lose);
    CardIngest clash = run("2024-03-01T10:00:00Z", "success");
    // Differs from the 3 videos that run() sets, to show which of the two clashing sessions
    // survives.
    clash.videos = 77;
    db().record(clash, keep);
    db().noteSMART(lose, "Verified", "t1");
    ASSERT_TRUE(db().setNote(lose, "from loser", false, true, "t"));
    // An empty note with one flag set: the merge has to fill in the note from the other card and
    // keep the flags of both.
    ASSERT_TRUE(db().setNote(keep, "", true, false, "t"));

    db().merge(lose, keep);
    EXPECT_EQ(db().cards().size(), 1u);
    const CardRecord c = db().cards().at(0);
    EXPECT_EQ(c.id, keep);
    EXPECT_EQ(c.noteText, "from loser");
    EXPECT_TRUE(c.flagStopped);
    EXPECT_TRUE(c.flagHyperlapse);
    EXPECT_EQ(c.firstSeen, "2024-03-01T10:00:00Z");
    // The largest start of the sessions now held, whatever their outcome.
    EXPECT_EQ(c.lastIngest, "2024-03-02T10:00:00Z");
    const auto sessions = db().sessions(keep);
    ASSERT_EQ(sessions.size(), 2u);
    // Newest first, so index 1 is the run of 1 March that both cards had.
    EXPECT_EQ(sessions[1].videos, 77);  // the survivor's own run of that start stays
    EXPECT_EQ(db().smartHistory(keep).size(), 1u);
    // Counts the whole table, so the loser's clashing session must be deleted, not left behind
    // without a card.
    EXPECT_EQ(count(db(), "sessions"), 2);
    // Names are kept per pair of label and UUID: KEEP with U-K, LOSE with U-L and KEEP with U-L.
    EXPECT_EQ(count(db(), "card_names"), 3);
}

// Two runs of one new card finishing at the same moment, each through its
// own connection (as two processes would): one card row, both sessions.
TEST_F(CardHealthDBTest, TwoRunsRecordingAtOnceNeitherDuplicateTheCardNorLoseASession) {
    const std::string file = (tmp / "cards.sqlite").string();
    (void)CardHealthDB::open(file);
    // Repeated because a single round may not make the two writers overlap. Each round uses its
    // own UUID, so both always start without a card row.
    for (int round = 0; round < 10; ++round) {
        auto first = CardHealthDB::open(file).db;
        auto second = CardHealthDB::open(file).db;
        std::promise<void> go;
        // Both threads wait on a copy of this future, so set_value releases them together.
        std::shared_future<void> start = go.get_future().share();
        const auto recordOn = [&](std::shared_ptr<CardHealthDB> db, std::string started) {
            // launch::async forces a separate thread; a deferred task would run inside get(), one
            // after the other, and never race.
            return std::async(std::launch::async, [db, started, start, round] {
                start.wait();
                // The lookup of the card and the writing of its session form one transaction, so
                // the other connection cannot add the same card in between.
                db->sql().transaction([&] {
                    const auto id = db->upsertCard(std::nullopt, "RACE", "U-R" + std::to_string(round), 0, "sd",
                                                   started, false);
                    db->record(run(started), id);
                });
            });
        };
        auto a = recordOn(first, "2024-03-01T10:00:00Z");
        // One second later than the first run, so the two are separate sessions and not one run
        // recorded twice.
        auto b = recordOn(second, "2024-03-01T10:00:01Z");
        go.set_value();
        // get() also rethrows an exception from the thread, so a failed write fails the test.
        a.get();
        b.get();
    }
    auto db = CardHealthDB::open(file).db;
    EXPECT_EQ(count(*db, "cards"), 10);
    // Ten rounds with two sessions each; a smaller number would mean that a run was lost.
    EXPECT_EQ(count(*db, "sessions"), 20);
}

}  // namespace
}  // namespace ferrow
