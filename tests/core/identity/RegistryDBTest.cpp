/*
 * RegistryDB is tested here from opening the file to exporting its contents, with SQL run on the
 * inner connection where a state cannot be reached through its methods. Keys and unit details
 * follow the same pattern: a write carries a stamp and an author, may be limited to newer stamps,
 * and adds a line to the change log when accepted. Stamps are compared as text, which works
 * because the helper pads each part to a fixed width. Failed reads give empty results, while
 * failures to open or to set an info value carry a message.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "identity/RegistryDB.hpp"
#include "support/TempFolder.hpp"
#include "support/Zsh.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

// The two entries differ only in their description, so comparing a stored row with them shows
// which write won.
const RegistryEntry kAvata{"av2", "1", "Avata 2", "fpv"};
const RegistryEntry kAvataNew{"av2", "1", "Avata 2 (repaired)", "fpv"};

// Splits a count of seconds into minutes and seconds, so stamp(75) gives 08:01:15Z. Text order
// matches time order for counts from 0 to 3599, since the hour is fixed.
std::string stamp(int second) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "2026-11-10T08:%02d:%02dZ", second / 60, second % 60);
    return buffer;
}

TEST(RegistryDBOpen, CreatesTheSchemaAndReopens) {
    TempFolder dir;
    // The folder "sub" does not exist yet, so open has to create it.
    const std::string path = (dir / "sub" / "registry.sqlite").string();
    {
        // The inner block ends this connection before the file is opened again, so the second part
        // reads what was really stored on disk.
        RegistryDB::Opened opened = RegistryDB::open(path);
        EXPECT_FALSE(opened.backup);
        EXPECT_EQ(opened.db->db->userVersion(), 1);
        EXPECT_TRUE(opened.db->isEmpty());
        EXPECT_TRUE(opened.db->setKey("SN1", kAvata, stamp(0), "pilot-a", false));
        EXPECT_FALSE(opened.db->isEmpty());
        // Ordering by cid gives the columns in the order the table declares them, so the check
        // covers their order as well as their names.
        const auto columns = opened.db->db->query("SELECT name FROM pragma_table_info('keys') ORDER BY cid");
        std::vector<std::string> names;
        for (const SQLRow& row : columns) names.push_back(*row.string("name"));
        EXPECT_EQ(names, (std::vector<std::string>{"key", "code", "fleet_id", "description", "lane", "updated_at",
                                                   "updated_by"}));
    }
    RegistryDB::Opened again = RegistryDB::open(path);
    EXPECT_EQ(again.db->entries(), (FleetRegistryMap{{"SN1", kAvata}}));
    EXPECT_EQ(again.db->updatedAt("SN1"), stamp(0));
}

TEST(RegistryDBOpen, AGarbageFileIsSetAsideAndRebuilt) {
    TempFolder dir;
    const fs::path path = dir / "registry.sqlite";
    // 4096 bytes of "x" lack the header that SQLite expects, so the file cannot be read as a
    // database.
    writeFile(path, std::string(4096, 'x'));
    RegistryDB::Opened opened = RegistryDB::open(path.string());
    ASSERT_TRUE(opened.backup);
    const std::string backup = *opened.backup;
    // ".corrupt-" has 9 characters. The strict comparison demands that something follows it, and
    // it also keeps the substr below within the text.
    ASSERT_GT(backup.size(), path.string().size() + 9);
    EXPECT_EQ(backup.substr(0, path.string().size() + 9), path.string() + ".corrupt-");
    EXPECT_EQ(readFile(backup), std::string(4096, 'x'));
    EXPECT_TRUE(opened.db->isEmpty());
    EXPECT_EQ(opened.db->db->userVersion(), 1);
}

TEST(RegistryDBOpen, ANewerSchemaIsRefusedAndLeftAlone) {
    TempFolder dir;
    const std::string path = (dir / "registry.sqlite").string();
    {
        // A plain SQLiteDB sets the version without any schema check. Its block closes the
        // connection before RegistryDB opens the file.
        SQLiteDB raw(path);
        raw.setUserVersion(2);
    }
    try {
        RegistryDB::open(path);
        FAIL() << "opened a newer schema";
    } catch (const SQLiteError& e) {
        EXPECT_EQ(e.message, "database schema v2 is newer than this app understands (v1)");
    }
    // Read through a plain connection again: the refusal must neither lower the version nor set
    // the file aside as a corrupt one.
    EXPECT_EQ(SQLiteDB(path).userVersion(), 2);
}

TEST(RegistryDBKeys, NewerOnlyWrites) {
    auto db = RegistryDB::inMemory();
    // No row yet: written.
    EXPECT_TRUE(db->setKey("SN1", kAvata, stamp(10), "a", true));
    // Equal stamp: refused, nothing logged.
    EXPECT_FALSE(db->setKey("SN1", kAvataNew, stamp(10), "b", true));
    EXPECT_EQ(db->entries().at("SN1"), kAvata);
    EXPECT_EQ(db->changeLog(10).size(), 1u);
    // Older: refused.
    EXPECT_FALSE(db->setKey("SN1", kAvataNew, stamp(9), "b", true));
    // One second later: written and logged.
    EXPECT_TRUE(db->setKey("SN1", kAvataNew, stamp(11), "b", true));
    EXPECT_EQ(db->entries().at("SN1"), kAvataNew);
    EXPECT_EQ(db->keyRows().front().updatedBy, "b");
    // Without newer-only an older stamp still overwrites.
    EXPECT_TRUE(db->setKey("SN1", kAvata, stamp(1), "c", false));
    EXPECT_EQ(db->updatedAt("SN1"), stamp(1));

    // The log runs from the latest write to the earliest, not by stamp: the first line carries
    // stamp(1), the oldest of the three, because it was written last. The two refused writes left
    // no line.
    const auto log = db->changeLog(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], (RegistryDB::ChangeLogLine{stamp(1), "c", "key SN1 \u2192 av2|1|Avata 2|fpv"}));
    EXPECT_EQ(log[1].what, "key SN1 \u2192 av2|1|Avata 2 (repaired)|fpv");
    EXPECT_EQ(log[2].at, stamp(10));
    EXPECT_EQ(db->changeLog(1).size(), 1u);
}

TEST(RegistryDBKeys, ARowWithoutATextStampTakesANewerOnlyWrite) {
    auto db = RegistryDB::inMemory();
    // x'39' is a blob, and SQLite sorts blobs after all text. Compared as it stands, this stamp
    // would look newer than any real one and block newer-only writes, so it has to count as no
    // stamp.
    db->db->run("INSERT INTO keys (key, code, fleet_id, description, lane, updated_at) VALUES ('SN1', 'av2', '1', 'x', 'fpv', x'39')");
    EXPECT_FALSE(db->updatedAt("SN1"));
    EXPECT_TRUE(db->setKey("SN1", kAvata, stamp(0), "a", true));
    EXPECT_EQ(db->updatedAt("SN1"), stamp(0));
}

// Many writers on their own connections, each offering stamps in random
// order: whatever interleaving happens, the newest stamp must end up stored.
TEST(RegistryDBKeys, ConcurrentNewerOnlyWritersKeepTheNewestRow) {
    TempFolder dir;
    const std::string path = (dir / "registry.sqlite").string();
    // Creates the schema before any thread starts. The threads then wrap their own connections
    // directly, without going through open.
    RegistryDB::open(path);
    constexpr int kThreads = 6;
    constexpr int kStamps = 60;
    std::vector<std::thread> threads;
    std::atomic<int> written{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            RegistryDB db(std::make_shared<SQLiteDB>(path));
            for (int i = 0; i < kStamps; ++i) {
                // The step of 37 scatters the stamps over 0 to 359: thread 0 offers 0, 37, 74 and
                // so on, and reaches 10 at i = 10, since 370 % 360 is 10.
                const int second = (i * 37 + t * 11) % (kStamps * kThreads);
                RegistryEntry entry = kAvata;
                // The text depends only on the second, so two threads offering the same stamp also
                // offer the same description, and it does not matter which of them wins.
                entry.description = "written at " + std::to_string(second);
                if (db.setKey("SN1", entry, stamp(second), "t" + std::to_string(t), true)) ++written;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    RegistryDB check(std::make_shared<SQLiteDB>(path));
    const auto rows = check.keyRows();
    ASSERT_EQ(rows.size(), 1u);
    // The maximum is worked out with the same formula instead of being taken as 359, because some
    // stamps are offered twice. Thread 4 at i = 28 gives (1036 + 44) % 360 = 0, the same as thread
    // 0 at i = 0, so not every second occurs.
    int newest = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kStamps; ++i) newest = std::max(newest, (i * 37 + t * 11) % (kStamps * kThreads));
    }
    EXPECT_EQ(rows[0].updatedAt, stamp(newest));
    EXPECT_EQ(rows[0].description, "written at " + std::to_string(newest));
    // Every accepted write logged exactly one line.
    EXPECT_EQ(static_cast<int>(check.changeLog(100000).size()), written.load());
}

TEST(RegistryDBMeta, WritesRemovesAndReads) {
    auto db = RegistryDB::inMemory();
    FleetMeta meta;
    meta.faaNumber = "FA12AB34CD";
    meta.notes = "a/b";
    EXPECT_TRUE(db->setMeta("av2.1", meta, stamp(5), "a", true));
    EXPECT_FALSE(db->setMeta("av2.1", FleetMeta{}, stamp(5), "b", true));  // not newer
    EXPECT_EQ(db->metaFile().units.at("av2.1"), meta);
    EXPECT_EQ(db->metaUpdatedAt("av2.1"), stamp(5));
    const auto stored = db->db->query("SELECT json FROM meta");
    // Only the members that are set are stored, in compact form, and the slash is not escaped.
    EXPECT_EQ(stored.at(0).string("json"), R"({"faa_number":"FA12AB34CD","notes":"a/b"})");

    // An empty record that is newer removes the row and still logs.
    EXPECT_TRUE(db->setMeta("av2.1", FleetMeta{}, stamp(6), "b", true));
    // An empty record is how unit details are deleted: the row goes, instead of staying with an
    // empty object in it.
    EXPECT_TRUE(db->metaFile().units.empty());
    EXPECT_EQ(db->changeLog(1).at(0), (RegistryDB::ChangeLogLine{stamp(6), "b", "unit av2.1 details"}));
    // Removing what is not there is fine too.
    EXPECT_TRUE(db->setMeta("av2.9", FleetMeta{}, stamp(7), "b", true));

    // Rows that do not decode are left out of every read.
    db->db->run("INSERT INTO meta (unit, json, updated_at) VALUES ('bad.1', 'not json', 'x'), ('bad.2', '{\"notes\": 1}', 'x')");
    EXPECT_TRUE(db->setMeta("mav3.2", meta, stamp(8), "c", false));
    // The two bad rows fail in different ways: one is not JSON at all, the other is valid JSON
    // whose notes are a number. Neither stops the good row from being read.
    const auto rows = db->metaRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (RegistryDB::MetaRow{"mav3.2", meta, stamp(8), "c"}));
    EXPECT_EQ(db->metaFile().units.size(), 1u);
}

TEST(RegistryDBRows, ValuesOfTheWrongKindTakeDefaults) {
    auto db = RegistryDB::inMemory();
    // Blobs keep their kind in text columns.
    db->db->run("INSERT INTO keys (key, code, fleet_id, description, lane, updated_at) VALUES (x'4b31', 'x', '1', 'd', 'fpv', 't')");
    db->db->run("INSERT INTO keys (key, code, fleet_id, description, lane, updated_at) VALUES ('K', x'35', x'36', 'd', x'39', 't')");
    // The row whose key is a blob is left out entirely, because nothing can stand in for a key. In
    // the other row the blobs in code and fleet_id read as empty text, and the lane falls back to
    // pilot.
    EXPECT_EQ(db->entries(), (FleetRegistryMap{{"K", {"", "", "d", "pilot"}}}));
    EXPECT_EQ(db->keyRows().size(), 1u);
}

TEST(RegistryDBOps, AppliedOperationsAndInfo) {
    auto db = RegistryDB::inMemory();
    EXPECT_FALSE(db->hasApplied("op-1"));
    db->markApplied("op-1", stamp(1));
    db->markApplied("op-1", stamp(2));
    EXPECT_TRUE(db->hasApplied("op-1"));
    // Marking an operation again keeps the time of the first marking. Info values behave the other
    // way round, as the checks below show: the last value wins.
    EXPECT_EQ(db->db->query("SELECT at FROM applied_ops WHERE id = 'op-1'").at(0).string("at"), stamp(1));

    EXPECT_FALSE(db->info("legacy_import"));
    ASSERT_TRUE(db->setInfo("legacy_import", "first"));
    ASSERT_TRUE(db->setInfo("legacy_import", "second"));
    EXPECT_EQ(db->info("legacy_import"), "second");
}

TEST(RegistryDBOps, ReadsOfABrokenDatabaseGiveEmptyResults) {
    auto db = RegistryDB::inMemory();
    EXPECT_TRUE(db->setKey("SN1", kAvata, stamp(1), "a", false));
    // With the tables gone, every later statement fails inside SQLite while the connection itself
    // still works.
    db->db->exec("DROP TABLE keys; DROP TABLE meta; DROP TABLE change_log; DROP TABLE info; DROP TABLE applied_ops");
    // An unreadable table counts as empty here, so a true result does not prove that the registry
    // has no rows.
    EXPECT_TRUE(db->isEmpty());
    EXPECT_TRUE(db->entries().empty());
    EXPECT_TRUE(db->keyRows().empty());
    EXPECT_TRUE(db->metaFile().units.empty());
    EXPECT_TRUE(db->changeLog(5).empty());
    EXPECT_FALSE(db->updatedAt("SN1"));
    EXPECT_FALSE(db->hasApplied("x"));
    EXPECT_FALSE(db->setKey("SN2", kAvata, stamp(2), "a", false));
    FleetMeta meta;
    meta.faaNumber = "FA12AB34CD";
    EXPECT_FALSE(db->setMeta("u.1", meta, stamp(2), "a", false));
    db->log("t", "w", "x");  // ignored
    // Unlike setKey and setMeta, which only return false, setInfo hands back the error with
    // SQLite's own text.
    const Result<void> info = db->setInfo("legacy_import", "x");
    ASSERT_FALSE(info);
    EXPECT_NE(info.error().message.find("no such table: info"), std::string::npos) << info.error().message;
}

TEST(RegistryDBExport, ZshAndMetaJSON) {
    auto db = RegistryDB::inMemory();
    EXPECT_EQ(db->exportMetaJSON(), "{\n  \"units\": {},\n  \"version\": 1\n}\n");

    EXPECT_TRUE(db->setKey("SN1", kAvata, stamp(1), "a", false));
    // setKey stores this description as given. Inside double quotes zsh would run the $(...) part
    // when it reads the file, so the export has to leave the row out.
    EXPECT_TRUE(db->setKey("EVIL", {"av2", "2", "$(touch /tmp/ferrow-pwned)", "fpv"}, stamp(1), "import", false));
    std::vector<std::string> logged;
    db->logSink = [&](const std::string& line) { logged.push_back(line); };
    const std::string text = db->exportZsh("2026-11-10T08:15:00Z");
    // The row that was left out is reported once through the sink, by its key, so that it does not
    // vanish silently.
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_NE(logged.at(0).find("EVIL"), std::string::npos);

    TempFolder dir;
    writeFile(dir / "fleet-registry.zsh", text);
    EXPECT_TRUE(zshAccepts((dir / "fleet-registry.zsh").string()));
    EXPECT_EQ(zshArray((dir / "fleet-registry.zsh").string(), "FLEET_REGISTRY"),
              (std::map<std::string, std::string>{{"SN1", "av2|1|Avata 2|fpv"}}));

    FleetMeta meta;
    meta.status = "retired";
    EXPECT_TRUE(db->setMeta("av2.1", meta, stamp(1), "a", false));
    const std::string json = db->exportMetaJSON();
    ASSERT_EQ(json.back(), '\n');
    // Decoding the export must give back the same record, so the exported form loses nothing that
    // was set.
    const auto decoded = FleetMetaFile::decode(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->units.at("av2.1"), meta);
}

TEST(RegistryDBRows, JSONExchangeFormRequiresEveryMember) {
    const RegistryDB::KeyRow row{"SN1", "av2", "1", "Avata", "fpv", stamp(1), "pilot"};
    EXPECT_EQ(row.toJSON().dumps(),
              R"({"code": "av2", "description": "Avata", "fleet_id": "1", "key": "SN1", "lane": "fpv", )"
              R"("updated_at": "2026-11-10T08:00:01Z", "updated_by": "pilot"})");
    EXPECT_EQ(RegistryDB::KeyRow::fromJSON(row.toJSON().value()), row);
    JSONObject missing = row.toJSON();
    missing.remove("updated_by");
    EXPECT_FALSE(RegistryDB::KeyRow::fromJSON(missing.value()));
    JSONObject wrongKind = row.toJSON();
    // A number is not converted to text: a member of the wrong kind makes the whole row fail, just
    // as a missing one does.
    wrongKind.set("fleet_id", JSONValue(1));
    EXPECT_FALSE(RegistryDB::KeyRow::fromJSON(wrongKind.value()));

    FleetMeta meta;
    meta.notes = "n";
    const RegistryDB::MetaRow metaRow{"av2.1", meta, stamp(2), "pilot"};
    EXPECT_EQ(RegistryDB::MetaRow::fromJSON(metaRow.toJSON().value()), metaRow);
    JSONObject noMeta = metaRow.toJSON();
    noMeta.remove("meta");
    EXPECT_FALSE(RegistryDB::MetaRow::fromJSON(noMeta.value()));
}

}  // namespace
