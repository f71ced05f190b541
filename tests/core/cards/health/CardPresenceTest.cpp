#include "cards/health/CardPresence.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cards/health/CardHealthDB.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::TempFolder;

CardHardwareInfo sdCardFacts() {
    CardHardwareInfo hw;
    hw.mfrID = 3;
    hw.productName = "SN128";
    hw.revision = "8.0";
    hw.serial = "0x12345678";
    hw.mfgDate = "2023-04";
    return hw;
}

TEST(CardPresence, ASightingIsRecordedAndOneTheDatabaseRefusesIsAFailure) {
    struct Case {
        const char* what;
        bool readable;  // the card's hardware identity can be read
        bool refused;   // the database takes no writes
        bool ok;
        std::int64_t cards;
    };
    const Case cases[] = {
        {"recorded", true, false, true, 1},
        {"no identity: left to the runs", false, false, true, 0},
        {"refused by the database", true, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        const std::string mount = tmp.folder("media/TF128_A3S.7").string();
        const auto db = CardHealthDB::open((tmp / "cards.sqlite").string()).db;
        // SQLite then rejects writes on this connection but still answers reads, so the failure
        // comes from the write itself.
        if (c.refused) db->sql().exec("PRAGMA query_only = ON");
        const CardHardwareRead read = [&](const std::string&, const DiskFactsReading*) {
            return c.readable ? std::optional<CardHardwareInfo>(sdCardFacts()) : std::nullopt;
        };
        const Result<void> recorded = CardPresence::record(mount, *db, nullptr, "2024-03-01T10:00:00Z", read);
        EXPECT_EQ(recorded.ok(), c.ok);
        if (!c.ok) {
            ASSERT_FALSE(recorded.ok());
            // Looks for SQLite's own wording, so the cause must survive into the reported message.
            EXPECT_NE(recorded.error().message.find("readonly"), std::string::npos) << recorded.error().message;
            db->sql().exec("PRAGMA query_only = OFF");
        }
        // A refused sighting must leave no card row behind.
        EXPECT_EQ(db->sql().scalarInt("SELECT count(*) FROM cards").value(), c.cards);
    }
}

}  // namespace
}  // namespace ferrow
