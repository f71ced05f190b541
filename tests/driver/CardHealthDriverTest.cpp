// Card health through ferrow-driver: what a run and the card's sighting
// leave in the home's "cards.sqlite", and the one-time import of the run
// logs those runs wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "cards/health/CardHealthBackfill.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "support/JSONLines.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Gives every run in these tests the same LOGNAME.
DriverRun drive(const std::vector<std::string>& args) { return runDriver(args, {{"LOGNAME", "pilot-7"}}); }

// The "_time" of the first record of `event` in the card's run logs.
std::string loggedTime(const fs::path& logs, const std::string& card, const std::string& event) {
    // Directory order is unspecified, so the answer is certain only when a single log of the card
    // holds the event, as after one run. An empty string means that no record matched or that the
    // matching one has no "_time".
    for (const auto& entry : fs::directory_iterator(logs)) {
        const std::string name = entry.path().filename().string();
        // The dash after the card's name keeps one label from matching a longer one:
        // "offload-SD64-" does not begin "offload-SD64_A3S.1-". Calling rfind with position 0
        // tests the beginning of the name only.
        if (name.rfind("offload-" + card + "-", 0) != 0 || entry.path().extension() != ".jsonl") continue;
        for (const JSONObject& record : jsonlRecords(entry.path())) {
            if (record.getString("event") == event) return record.getString("_time").value_or("");
        }
    }
    return "";
}

// Opens the database below the same home the runs were given. Callers use the pointer without
// checking it, so a failed open would end the test there.
std::shared_ptr<CardHealthDB> cardsOf(const TempFolder& t) {
    return CardHealthDB::open((t / "home/Application Support/ferrow/cards.sqlite").string()).db;
}

TEST(DriverCardHealth, ARunAndTheCardsSightingShareTheHardwareKeyedRow) {
    TempFolder t;
    t.file("cards/SD64_A3S.1/DCIM/100MEDIA/DJI_0001.MP4", bytes(300 * 1024, 1));
    t.file("cards/SD64_A3S.1/DCIM/100MEDIA/DJI_0002.JPG", bytes(40 * 1024, 2));
    // These facts feed the identity key, the capacity and the health verdict checked below. The
    // capacity is above 4294967295, so it also shows that the number survives beyond 32 bits.
    t.file("facts.json", R"J({"mfr_id": 3, "serial": "C0FFEE01", "product_name": "SN64G", "mfg_date": "2023-05",
                            "card_class": "SDXC (UHS-I U3)", "capacity_bytes": 63864569856, "smart": "Verified"})J");
    // The name before the equals sign in --card-facts is the card's folder name, which ties the
    // facts to this card.
    const DriverRun run = drive({"--home", t / "home", "--card", t / "cards/SD64_A3S.1", "--dest-folder", t / "dest",
                                 "--card-facts", "SD64_A3S.1=" + (t / "facts.json").string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    auto db = cardsOf(t);
    const auto cards = db->cards();
    // The run and the sighting both write about the card; a second row would mean they had keyed
    // it differently.
    ASSERT_EQ(cards.size(), 1u) << run.out;
    const CardRecord& card = cards[0];
    // Maker 3 becomes "03" and the serial C0FFEE01 is put in lower case, while the date and the
    // product name stay as given.
    EXPECT_EQ(card.identityKey, "cid:03-c0ffee01-2023-05-SN64G");
    EXPECT_EQ(card.label, "SD64_A3S.1");
    EXPECT_EQ(card.kind, "sd");
    EXPECT_EQ(card.capacityBytes, 63864569856);
    EXPECT_EQ(card.smart, "Verified");
    EXPECT_EQ(card.sessions, 1);
    const CardIngest session = db->sessions(card.id).at(0);
    EXPECT_EQ(session.outcome, "success");
    EXPECT_EQ(session.started, loggedTime(t / "home/Logs/ferrow", "SD64_A3S.1", "session_start"));
    EXPECT_EQ(session.videos, 1);
    EXPECT_EQ(session.photos, 1);
    // 300 KiB of video and 40 KiB of photo make 348160 bytes.
    EXPECT_EQ(session.bytes, 340 * 1024);
    EXPECT_EQ(session.pass2Clean, true);
    EXPECT_EQ(session.failures, 0);
    EXPECT_EQ(session.reader, "built-in SD reader");
    EXPECT_EQ(card.lastIngest, session.started);
    // The parentheses around the expected verdict are needed: without them the preprocessor would
    // split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(db->health(card),
              (CardHealth::Verdict{CardHealthLevel::green, "S.M.A.R.T. verified and the last 1 ingests were clean."}));
}

TEST(DriverCardHealth, AFailedRunRecordsItsFailureAndTheLogsImportOnce) {
    TempFolder t;
    t.file("cards/TF128_A3S.7/DCIM/100MEDIA/DJI_0001.MP4", bytes(200 * 1024, 3));
    // First with a destination, then without one: the second run stops
    // before copying.
    ASSERT_EQ(drive({"--home", t / "home", "--card", t / "cards/TF128_A3S.7", "--dest-folder", t / "dest"}).status, 0);
    // Leaves the second run no destination from saved settings; its arguments name none either.
    // fs::remove does not throw when the file is absent.
    fs::remove(t / "home/Application Support/ferrow/prefs.json");
    const DriverRun failed = drive({"--home", t / "home", "--card", t / "cards/TF128_A3S.7"});
    ASSERT_EQ(failed.status, 1) << failed.out;

    auto db = cardsOf(t);
    const auto cards = db->cards();
    ASSERT_EQ(cards.size(), 1u);
    const auto sessions = db->sessions(cards[0].id);
    ASSERT_EQ(sessions.size(), 2u);
    // Sessions come newest first, so index 0 is the run that failed and index 1 the one before it.
    EXPECT_EQ(sessions[0].outcome, "unreachable");
    // No value, rather than false: the second pass never ran, so it was neither clean nor unclean.
    EXPECT_EQ(sessions[0].pass2Clean, std::nullopt);
    EXPECT_EQ(sessions[1].outcome, "success");
    // Only the successful run counts as the card's last ingest.
    EXPECT_EQ(cards[0].lastIngest, sessions[1].started);

    // The logs of both runs, imported into a database of their own.
    TempFolder other;
    // A database in a separate folder starts without the rows the runs wrote, so whatever it holds
    // afterwards came from the logs.
    auto imported = CardHealthDB::open((other / "cards.sqlite").string()).db;
    EXPECT_EQ(CardHealthBackfill::run(*imported, t / "home/Logs/ferrow"), 2);
    const auto importedCards = imported->cards();
    ASSERT_EQ(importedCards.size(), 1u);
    // The card is keyed by its label in lower case, TF128_A3S.7 becoming tf128_a3s.7.
    EXPECT_EQ(importedCards[0].identityKey, "label:tf128_a3s.7");
    const auto importedSessions = imported->sessions(importedCards[0].id);
    ASSERT_EQ(importedSessions.size(), 2u);
    // Comparing index by index checks the order as well as the values: the import must list the
    // runs as the live database does.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(importedSessions[i].started, sessions[i].started);
        EXPECT_EQ(importedSessions[i].outcome, sessions[i].outcome);
        EXPECT_EQ(importedSessions[i].reader, "imported from logs");
    }
    EXPECT_EQ(importedSessions[1].pass2Clean, true);
    EXPECT_EQ(importedSessions[1].bytes, 200 * 1024);
    EXPECT_EQ(importedSessions[1].pass1Mbps, sessions[1].pass1Mbps);  // none for a copy too quick to time
    // The same logs again must add nothing. The count that follows is taken over the whole table,
    // so it would also catch a duplicate filed under another card.
    EXPECT_EQ(CardHealthBackfill::run(*imported, t / "home/Logs/ferrow"), 0);
    EXPECT_EQ(imported->sql().scalarInt("SELECT count(*) FROM sessions"), 2);
}

}  // namespace
}  // namespace ferrow
