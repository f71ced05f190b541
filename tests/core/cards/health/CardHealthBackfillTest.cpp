/*
 * Writes small JSONL run logs into a temporary folder, then checks how the backfill parses one log
 * and how it imports a folder of them into the card database. The three string helpers each return
 * one finished log line, so a log is built by adding them together in the order the run would have
 * written them. The import tests run in stages on one database: the "backfill_v2" info row left by
 * one run decides whether the next does any work, so their steps cannot be reordered.
 */
#include "cards/health/CardHealthBackfill.hpp"

#include <gtest/gtest.h>

#include "cards/health/CardHealthDB.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::TempFolder;

// Values are pasted in without JSON escaping, so they must hold no quotes or backslashes. The
// closing newline lets the result be joined directly to the next event.
std::string start(const std::string& time, const std::string& card, const std::string& lane = "fpv",
                  const std::string& shortcode = "") {
    return R"({"_time": ")" + time + R"(", "event": "session_start", "card": ")" + card + R"(", "lane": ")" + lane +
           R"(", "shortcode": ")" + shortcode + "\"}\n";
}

// The fixed failure count of 1 and elapsed time of 61 are what the parsing test expects to read
// back.
std::string complete(const std::string& time, const std::string& outcome = "success") {
    return R"({"_time": ")" + time + R"(", "event": "session_complete", "outcome": ")" + outcome +
           R"(", "failures": 1, "elapsed_s": 61})" + "\n";
}

// The fields are ready-made JSON pairs without braces. The fixed time lies before the start times
// used below, so a parser that took started or ended from these events would fail the checks.
std::string event(const std::string& name, const std::string& fields) {
    return R"({"_time": "2024-01-01T00:00:00Z", "event": ")" + name + "\", " + fields + "}\n";
}

TEST(CardHealthBackfill, ParsingOneRunLog) {
    TempFolder t;
    // Good and bad lines are mixed on purpose: an empty rename after a real one, a failed copy, a
    // speed given as a string, fractional bytes, text that is not JSON, an array and a blank line.
    // None of them may stop the parse.
    const auto file = t.file("offload-A-1.jsonl",
                             start("2024-03-01T10:00:00Z", "A", "pilot", "M3P") +
                                 event("card_renamed", R"("to": "SD64_M3P.1")") + event("card_renamed", R"("to": "")") +
                                 event("pass1_complete", R"("outcome": "ok", "speed_mbps": 80, "bytes": 1000)") +
                                 event("pass1_complete", R"("outcome": "fail", "speed_mbps": 5, "bytes": 7)") +
                                 event("pass1_complete", R"("outcome": "ok", "speed_mbps": "60.5", "bytes": 24.9)") +
                                 "not json\n[1, 2]\n\n" + event("pass2_complete", R"("outcome": "ok")") +
                                 event("pass2_complete", R"("outcome": "mismatch")") +
                                 event("pass2_complete", R"("outcome": "ok")") + complete("2024-03-01T10:05:00Z"));
    const auto parsed = CardHealthBackfill::parse(file);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->started, "2024-03-01T10:00:00Z");
    EXPECT_EQ(parsed->ended, "2024-03-01T10:05:00Z");
    EXPECT_EQ(parsed->card, "A");
    EXPECT_EQ(parsed->lane, "pilot");
    EXPECT_EQ(parsed->unit, "M3P");
    // The later rename to an empty name does not replace this one.
    EXPECT_EQ(parsed->renamedTo, "SD64_M3P.1");
    // The failed copy's 5 is left out, and the quoted "60.5" is read as a number.
    EXPECT_EQ(parsed->mbps, (std::vector<double>{80, 60.5}));
    // 1000 plus 24.9, cut to a whole number, is 1024; the failed copy's 7 bytes do not count.
    EXPECT_EQ(parsed->bytes, 1024);
    // One mismatch settles the result, even with an ok before and after it.
    EXPECT_EQ(parsed->p2Clean, false);
    EXPECT_EQ(parsed->outcome, "success");
    EXPECT_EQ(parsed->failures, 1);
    EXPECT_EQ(parsed->elapsed, 61);

    // Without a pass2 event the result stays empty, which is different from a pass that found a
    // mismatch.
    const auto noPass2 = CardHealthBackfill::parse(t.file("b.jsonl", start("t", "B") + complete("u")));
    EXPECT_EQ(noPass2->p2Clean, std::nullopt);
    // The bytes 0xFF 0xFE are not valid UTF-8 and share the line with the one session_start, so no
    // run comes out of this file.
    EXPECT_EQ(CardHealthBackfill::parse(t.file("bad.jsonl", std::string("\xff\xfe", 2) + start("t", "C"))),
              std::nullopt);
    EXPECT_EQ(CardHealthBackfill::parse(t / "missing.jsonl"), std::nullopt);
}

TEST(CardHealthBackfill, ImportsCompletedRunsOnceUnderTheirLastName) {
    TempFolder t;
    t.file("logs/offload-Untitled-1.jsonl", start("2024-03-02T10:00:00Z", "Untitled") + complete("2024-03-02T10:01:00Z"));
    t.file("logs/offload-Untitled-2.jsonl", start("2024-03-01T10:00:00Z", "Untitled") + complete("2024-03-01T10:01:00Z"));
    // The rename decides the card: its key, kind and capacity below come from the new name, not
    // from "A".
    t.file("logs/offload-A-3.jsonl", start("2024-03-03T10:00:00Z", "A") +
                                         event("card_renamed", R"("to": "TF128_A3S.7")") +
                                         event("pass1_complete", R"("outcome": "ok", "speed_mbps": 50, "bytes": 9)") +
                                         event("pass1_complete", R"("outcome": "ok", "speed_mbps": 70, "bytes": 1)") +
                                         complete("2024-03-03T10:09:00Z", "failure"));
    t.file("logs/offload-Q-4.jsonl", start("2024-03-04T10:00:00Z", "Q"));  // the app quit during the run
    // This file and the next two hold complete runs but must be passed over: one has the wrong
    // extension, one the wrong prefix, and one lies in a subfolder.
    t.file("logs/offload-R-5.log", start("2024-03-04T10:00:00Z", "R") + complete("2024-03-04T10:01:00Z"));
    t.file("logs/other-S-6.jsonl", start("2024-03-04T10:00:00Z", "S") + complete("2024-03-04T10:01:00Z"));
    t.file("logs/sub/offload-T-7.jsonl", start("2024-03-04T10:00:00Z", "T") + complete("2024-03-04T10:01:00Z"));

    auto db = CardHealthDB::open((t / "cards.sqlite").string()).db;
    EXPECT_EQ(CardHealthBackfill::run(*db, t / "logs"), 3);
    const auto cards = db->cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].identityKey, "label:tf128_a3s.7");
    EXPECT_EQ(cards[0].kind, "tf_drone");
    // No log line gives a capacity; the 128 in the name is taken as 128 times 1,000,000,000 bytes.
    EXPECT_EQ(cards[0].capacityBytes, 128000000000);
    EXPECT_EQ(cards[1].identityKey, "label:untitled");
    EXPECT_EQ(cards[1].sessions, 2);
    const CardIngest imported = db->sessions(cards[0].id).at(0);
    EXPECT_EQ(imported.reader, "imported from logs");
    // The log carries no file counts, and -1 keeps "not known" apart from a real zero.
    EXPECT_EQ(imported.videos, -1);
    EXPECT_EQ(imported.photos, -1);
    EXPECT_EQ(imported.other, -1);
    EXPECT_EQ(imported.bytes, 10);
    // The plain mean of 50 and 70. Weighted by the 9 and 1 bytes copied it would be 52.
    EXPECT_EQ(imported.pass1Mbps, 60.0);
    EXPECT_EQ(imported.outcome, "failure");
    EXPECT_EQ(imported.label, "TF128_A3S.7");
    // The mark is a 20-character UTC time followed by the number of imported runs.
    EXPECT_EQ(db->info("backfill_v2").value_or("").substr(20), " 3");

    // A second launch imports nothing and changes nothing.
    t.file("logs/offload-N-8.jsonl", start("2024-03-05T10:00:00Z", "N") + complete("2024-03-05T10:01:00Z"));
    EXPECT_EQ(CardHealthBackfill::run(*db, t / "logs"), 0);
    EXPECT_EQ(db->cards().size(), 2u);

    // Without the mark the import runs again and updates what it has.
    db->sql().run("DELETE FROM info");
    // The three runs from before are counted again along with the new log, but the session count
    // below is 4, not 7, because they update their own rows.
    EXPECT_EQ(CardHealthBackfill::run(*db, t / "logs"), 4);
    EXPECT_EQ(db->sql().scalarInt("SELECT count(*) FROM sessions"), 4);

    // Seen later in the built-in reader under that name: the imported row
    // becomes the hardware card's row; the generic one never does.
    CardHardwareInfo hw;
    hw.mfrID = 3;
    hw.serial = "ab";
    const auto id = db->upsertCard(hw, "TF128_A3S.7", "U-7", 0, "tf_drone", "2024-04-01T00:00:00Z", false);
    EXPECT_EQ(id, cards[0].id);
    db->upsertCard(hw, "Untitled", "U-7", 0, "tf_drone", "2024-04-02T00:00:00Z", false);
    // The import left three cards, and neither sighting adds a fourth: the second finds the
    // hardware card by its key and leaves the generic row alone.
    EXPECT_EQ(db->cards().size(), 3u);
}

// A run whose write fails leaves the import unmarked, so the next start
// tries again and the missed run arrives then.
TEST(CardHealthBackfill, AFailedWriteLeavesTheImportUnmarked) {
    TempFolder t;
    t.file("logs/offload-A-1.jsonl", start("2024-03-01T10:00:00Z", "A") + complete("2024-03-01T10:01:00Z"));
    t.file("logs/offload-B-2.jsonl", start("2024-03-02T10:00:00Z", "B") + complete("2024-03-02T10:01:00Z"));
    auto db = CardHealthDB::open((t / "cards.sqlite").string()).db;
    // The database refuses one session, as a full disk would.
    (void)db->sql().run(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON sessions WHEN NEW.label = 'B' BEGIN SELECT RAISE(ABORT, "
        "'full'); END");
    EXPECT_EQ(CardHealthBackfill::run(*db, t / "logs"), 1);
    EXPECT_EQ(db->info("backfill_v2"), std::nullopt);
    // RAISE(ABORT) undoes just the statement that hit it, so a count of 1 shows that the card row
    // and its session are rolled back together.
    EXPECT_EQ(db->sql().scalarInt("SELECT count(*) FROM cards"), 1) << "the refused run's card went with it";

    (void)db->sql().run("DROP TRIGGER refuse");
    EXPECT_EQ(CardHealthBackfill::run(*db, t / "logs"), 2);
    EXPECT_EQ(db->sql().scalarInt("SELECT count(*) FROM sessions"), 2) << "the first run is not counted twice";
    EXPECT_TRUE(db->info("backfill_v2"));
    EXPECT_EQ(CardHealthBackfill::run(*db, t / "logs"), 0);
}

TEST(CardHealthBackfill, TidiesWhatAnEarlierImportLeft) {
    TempFolder t;
    auto db = CardHealthDB::open((t / "cards.sqlite").string()).db;
    CardIngest imported;
    imported.started = imported.ended = "2024-01-01T00:00:00Z";
    imported.reader = "imported from logs";
    CardIngest real = imported;
    // Sessions of one card are told apart by their start. With the same start, this run would land
    // on the imported row of the mixed card and that row would keep its reader.
    real.started = "2024-01-02T00:00:00Z";
    real.reader = "USB";
    const auto onlyImported = db->upsertCard(std::nullopt, "OLD", "U-1", 0, "sd", "t", false);
    db->record(imported, onlyImported);
    const auto noted = db->upsertCard(std::nullopt, "NOTE", "U-2", 0, "sd", "t", false);
    db->record(imported, noted);
    ASSERT_TRUE(db->setNote(noted, "keep me", false, false, "t"));
    const auto mixed = db->upsertCard(std::nullopt, "MIX", "U-3", 0, "sd", "t", false);
    db->record(imported, mixed);
    db->record(real, mixed);
    const auto empty = db->upsertCard(std::nullopt, "EMPTY", "U-4", 0, "sd", "t", false);
    db->sql().run("UPDATE cards SET identity_key = 'label:pipe|2019' WHERE id = ?", {empty});
    const auto clash = db->upsertCard(std::nullopt, "CLASH", "U-5", 0, "sd", "t", false);
    db->sql().run("UPDATE cards SET identity_key = 'label:pipe|2020' WHERE id = ?", {clash});
    // Stands for a database that an earlier import already finished; that mark does not hold back
    // the tidying.
    ASSERT_TRUE(db->setInfo("backfill_v1", "done"));

    // The log folder does not exist, so nothing is imported, yet the tidying runs and the new mark
    // is set.
    EXPECT_EQ(CardHealthBackfill::run(*db, t / "no-logs"), 0);
    std::map<std::int64_t, std::string> keys;
    for (const CardRecord& c : db->cards()) keys[c.id] = c.identityKey;
    // A card goes when all it has is imported sessions; a note or a real session is enough to keep
    // it.
    EXPECT_EQ(keys.count(onlyImported), 0u);
    EXPECT_EQ(keys.count(noted), 1u);
    EXPECT_EQ(keys.count(mixed), 1u);
    EXPECT_EQ(keys[empty], "label:pipe");
    // Both keys would shorten to "label:pipe". The first card takes it, so this one keeps its
    // suffix instead of clashing.
    EXPECT_EQ(keys[clash], "label:pipe|2020");
    EXPECT_TRUE(db->info("backfill_v2"));
}

}  // namespace
}  // namespace ferrow
