#include "identity/RegistrySync.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stop_token>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "destinations/UploadConfig.hpp"
#include "identity/RegistryDB.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

const std::string kSyncNow = "2026-11-10T09:00:00Z";
const RegistryEntry kSyncAvata{"av2", "1", "Avata 2", "fpv"};
const RegistryEntry kAvataRepaired{"av2", "1", "Avata 2 (repaired)", "fpv"};

// One machine of the fleet: its own home with its own registry database.
struct Machine {
    TempFolder home;
    std::shared_ptr<RegistryDB> db = RegistryDB::open((home / "support/registry.sqlite").string()).db;
    RegistrySync sync;
    std::vector<std::string> logged;

    Machine(const fs::path& destination, const std::string& host)
        : sync(destination / ".ferrow-registry", host, [this](const std::string& line) { logged.push_back(line); }) {}
};

TEST(RegistrySync, TwoMachinesShareTheirRegistryThroughTheDestination) {
    TempFolder destination;
    Machine studio(destination.path(), "Studio Mac (2)");
    Machine field(destination.path(), "mac-01.local");

    ASSERT_TRUE(studio.db->setKey("SN1", kSyncAvata, "2026-11-10T08:00:00Z", "studio_1", false));
    ASSERT_TRUE(studio.sync.publish(*studio.db, "studio_1", kSyncNow));
    EXPECT_EQ(folderNames(destination / ".ferrow-registry/state"),
              std::vector<std::string>{"Studio_Mac__2_.json"});
    EXPECT_EQ(folderNames(destination / ".ferrow-registry/export"),
              (std::vector<std::string>{"export.json", "fleet-registry-meta.json", "fleet-registry.zsh"}));
    EXPECT_EQ(readFile(destination / ".ferrow-registry/export/export.json"),
              "{\n  \"host\": \"Studio Mac (2)\",\n  \"keys\": 1,\n  \"pilot\": \"studio_1\",\n  \"version\": 1,\n"
              "  \"written\": \"2026-11-10T09:00:00Z\"\n}");

    // The row travels with its own stamp and author.
    EXPECT_EQ(field.sync.merge(*field.db, kSyncNow), 1);
    EXPECT_EQ(field.db->keyRows(), studio.db->keyRows());
    // The same stamp again is not newer: nothing is written.
    EXPECT_EQ(field.sync.merge(*field.db, kSyncNow), 0);

    // One second newer on the studio machine wins on the field machine.
    ASSERT_TRUE(studio.db->setKey("SN1", kAvataRepaired, "2026-11-10T08:00:01Z", "studio_1", false));
    ASSERT_TRUE(studio.sync.publish(*studio.db, "studio_1", kSyncNow));
    EXPECT_EQ(field.sync.merge(*field.db, kSyncNow), 1);
    EXPECT_EQ(field.db->entries().at("SN1"), kAvataRepaired);

    // An older row from the other side never overwrites a newer one.
    ASSERT_TRUE(field.db->setKey("SN1", kSyncAvata, "2026-11-10T08:30:00Z", "field_1", false));
    ASSERT_TRUE(field.sync.publish(*field.db, "field_1", kSyncNow));
    ASSERT_TRUE(studio.db->setKey("SN1", kAvataRepaired, "2026-11-10T08:45:00Z", "studio_1", false));
    EXPECT_EQ(studio.sync.merge(*studio.db, kSyncNow), 0);
    EXPECT_EQ(studio.db->entries().at("SN1"), kAvataRepaired);

    // Unit details travel the same way.
    FleetMeta meta;
    meta.faaNumber = "FA3ABC1234";
    ASSERT_TRUE(studio.db->setMeta("av2.1", meta, "2026-11-10T08:50:00Z", "studio_1", false));
    ASSERT_TRUE(studio.sync.publish(*studio.db, "studio_1", kSyncNow));
    EXPECT_EQ(field.sync.merge(*field.db, kSyncNow), 2) << "the newer key row and the unit record";
    EXPECT_EQ(field.db->metaFile().units.at("av2.1"), meta);
}

TEST(RegistrySync, AStateFileUnderThisMachinesOwnNameIsNeverMerged) {
    TempFolder destination;
    Machine a(destination.path(), "studio");
    Machine b(destination.path(), "studio");
    ASSERT_TRUE(a.db->setKey("SN1", kSyncAvata, "2026-11-10T08:00:00Z", "a", false));
    ASSERT_TRUE(a.sync.publish(*a.db, "a", kSyncNow));
    EXPECT_EQ(b.sync.merge(*b.db, kSyncNow), 0);
    EXPECT_TRUE(b.db->keyRows().empty());
}

// Rows from another machine are outside input; each bad row is skipped and
// the good rows of the same file still merge.
TEST(RegistrySync, RowsFromAnotherMachineAreCheckedBeforeTheyAreWritten) {
    struct Case {
        const char* name;
        std::string key, code, fleetID, description, lane, at, by;
    };
    const std::vector<Case> bad{
        {"lane none of the four", "SN1", "av2", "1", "Avata", "drone", "2026-11-10T08:00:00Z", "p"},
        {"dollar in the description", "SN1", "av2", "1", "Avata $(reboot)", "fpv", "2026-11-10T08:00:00Z", "p"},
        {"backtick in the key", "SN`id`", "av2", "1", "Avata", "fpv", "2026-11-10T08:00:00Z", "p"},
        {"control character in the author", "SN1", "av2", "1", "Avata", "fpv", "2026-11-10T08:00:00Z", "p\x1b[2J"},
        {"stamp of another form", "SN1", "av2", "1", "Avata", "fpv", "2026-11-10 08:00:00", "p"},
        {"stamp more than a day ahead", "SN1", "av2", "1", "Avata", "fpv", "2026-11-11T09:00:01Z", "p"},
        {"stamp that sorts after every real one", "SN1", "av2", "1", "Avata", "fpv", "9999-99-99T99:99:99Z", "p"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        TempFolder destination;
        Machine field(destination.path(), "field");
        RegistrySync::State state;
        state.host = "other";
        state.pilot = "p";
        state.written = kSyncNow;
        state.keys.push_back({c.key, c.code, c.fleetID, c.description, c.lane, c.at, c.by});
        state.keys.push_back({"SN2", "av2", "2", "Avata 2", "fpv", "2026-11-11T08:59:59Z", "p"});
        destination.file(".ferrow-registry/state/other.json", state.render());
        EXPECT_EQ(field.sync.merge(*field.db, kSyncNow), 1);
        EXPECT_EQ(field.db->entries().size(), 1u);
        EXPECT_TRUE(field.db->entries().contains("SN2")) << "a stamp within a day ahead is taken";
    }

    TempFolder destination;
    Machine field(destination.path(), "field");
    RegistrySync::State state;
    FleetMeta meta;
    meta.notes = "spare";
    state.meta.push_back({"../../evil", meta, "2026-11-10T08:00:00Z", "p"});
    state.meta.push_back({"AV2.1", meta, "2026-11-10T08:00:00Z", "p"});
    state.meta.push_back({"av2.1", meta, "2026-11-12T08:00:00Z", "p"});
    state.meta.push_back({"av2.2", meta, "2026-11-10T08:00:00Z", "p"});
    destination.file(".ferrow-registry/state/other.json", state.render());
    EXPECT_EQ(field.sync.merge(*field.db, kSyncNow), 1);
    std::vector<std::string> units;
    for (const auto& [unit, m] : field.db->metaFile().units) units.push_back(unit);
    EXPECT_EQ(units, std::vector<std::string>{"av2.2"});
}

TEST(RegistrySync, FilesThatCannotBeReadWholeAreSkipped) {
    TempFolder destination;
    Machine field(destination.path(), "field");
    RegistrySync::State good;
    good.keys.push_back({"SN9", "av2", "9", "Avata 2", "fpv", "2026-11-10T08:00:00Z", "p"});

    std::string withoutAuthor = good.render();
    withoutAuthor.replace(withoutAuthor.find("\"updated_by\": \"p\""), 17, "\"other\": \"p\"");
    RegistrySync::State versionTwo = good;
    versionTwo.version = 2;
    destination.file(".ferrow-registry/state/a-no-author.json", withoutAuthor);
    destination.file(".ferrow-registry/state/b-version-2.json", versionTwo.render());
    destination.file(".ferrow-registry/state/c-not-json.json", "{");
    destination.file(".ferrow-registry/state/d-large.json", good.render() + std::string(4 * 1024 * 1024, ' '));
    destination.file(".ferrow-registry/state/.e.json.tmp", good.render());
    destination.file(".ferrow-registry/state/f.JSON", good.render());
    EXPECT_EQ(field.sync.merge(*field.db, kSyncNow), 0);
    EXPECT_EQ(field.logged, std::vector<std::string>{"Fleet sharing: d-large.json is larger than 4 MiB \u2014 skipped"});

    destination.file(".ferrow-registry/state/z-good.json", good.render());
    EXPECT_EQ(field.sync.merge(*field.db, kSyncNow), 1);
}

// A stop ends the merge where it is: the files merged before it keep their
// rows, nothing of the later ones is written, and the next merge takes them.
TEST(RegistrySync, AStopEndsTheMergeBetweenFilesAndTheNextMergeTakesTheRest) {
    TempFolder destination;
    RegistrySync::State first;
    first.keys.push_back({"SN1", "av2", "1", "Avata 2", "fpv", "2026-11-10T08:00:00Z", "p"});
    first.keys.push_back({"SN2", "av2", "2", "Avata 2", "fpv", "2026-11-10T08:00:00Z", "p"});
    RegistrySync::State later;
    later.keys.push_back({"SN3", "av2", "3", "Avata 2", "fpv", "2026-11-10T08:00:00Z", "p"});
    destination.file(".ferrow-registry/state/a-first.json", first.render());
    // The merge's word about this file is where the test asks it to stop.
    destination.file(".ferrow-registry/state/b-large.json", std::string(4 * 1024 * 1024 + 1, ' '));
    destination.file(".ferrow-registry/state/c-later.json", later.render());

    TempFolder home;
    const auto db = RegistryDB::open((home / "registry.sqlite").string()).db;
    std::stop_source stopper;
    const RegistrySync sync(destination / ".ferrow-registry", "field",
                            [&](const std::string&) { stopper.request_stop(); });

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(sync.merge(*db, kSyncNow, stopped.get_token()), 0);
    EXPECT_TRUE(db->keyRows().empty());

    EXPECT_EQ(sync.merge(*db, kSyncNow, stopper.get_token()), 2);
    std::vector<std::string> keys;
    for (const auto& row : db->keyRows()) keys.push_back(row.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"SN1", "SN2"}));

    EXPECT_EQ(sync.merge(*db, kSyncNow), 1);
    EXPECT_EQ(db->entries().count("SN3"), 1u);
}

// A FIFO named like a state file is passed over at once (the merge used to
// wait on it for ever), and a state file that is not valid UTF-8 is refused
// with a word rather than merged with U+FFFD in its keys.
TEST(RegistrySync, AFIFOAndAFileOfInvalidUTF8AreSkipped) {
    TempFolder destination;
    Machine field(destination.path(), "field");
    RegistrySync::State good;
    good.keys.push_back({"SN9", "av2", "9", "Avata 2", "fpv", "2026-11-10T08:00:00Z", "p"});
    RegistrySync::State damaged = good;
    ASSERT_FALSE(damaged.keys.empty());
    damaged.keys[0].key = "SN8";
    std::string invalid = damaged.render();
    invalid.replace(invalid.find("SN8"), 3, "SN\xff");
    destination.file(".ferrow-registry/state/a-invalid.json", invalid);
    ASSERT_EQ(::mkfifo((destination / ".ferrow-registry/state/b-fifo.json").c_str(), 0600), 0);
    destination.file(".ferrow-registry/state/c-good.json", good.render());

    std::atomic<bool> done{false};
    int merged = -1;
    std::thread merge([&] {
        merged = field.sync.merge(*field.db, kSyncNow);
        done = true;
    });
    const bool finished = test::eventually([&] { return done.load(); }, 30);
    if (!finished) {
        // Free the merge so that the test can end: open the FIFO's write end.
        const int fd = ::open((destination / ".ferrow-registry/state/b-fifo.json").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    merge.join();
    ASSERT_TRUE(finished) << "the merge waited on the FIFO";
    EXPECT_EQ(merged, 1);
    const auto rows = field.db->keyRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].key, "SN9");
    EXPECT_EQ(field.logged, std::vector<std::string>{"Fleet sharing: a-invalid.json is not valid UTF-8 \u2014 skipped"});
}

TEST(RegistrySync, OnlyALocalFolderDestinationHasAShareFolder) {
    UploadConfig folder{UploadMethod::localFolder};
    folder.localPath = "/Volumes/Team";
    EXPECT_EQ(RegistrySync::dir(folder), fs::path("/Volumes/Team/.ferrow-registry"));
    UploadConfig empty{UploadMethod::localFolder};
    EXPECT_EQ(RegistrySync::dir(empty), std::nullopt);
    for (UploadMethod method : {UploadMethod::s3AWS, UploadMethod::s3Custom, UploadMethod::rclone, UploadMethod::unset}) {
        UploadConfig other{method};
        other.localPath = "/Volumes/Team";
        EXPECT_EQ(RegistrySync::dir(other), std::nullopt) << rawValue(method);
    }
}

TEST(RegistrySync, PublishingToAMissingDestinationWritesNothing) {
    TempFolder home;
    Machine m(home / "unmounted", "studio");
    EXPECT_FALSE(m.sync.publish(*m.db, "p", kSyncNow));
    EXPECT_FALSE(fs::exists(home / "unmounted"));
}

TEST(RegistrySync, SafeHostNamesKeepLettersNumbersHyphensAndFullStops) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Studio Mac (2)", "Studio_Mac__2_"},
        {"mac-01.local", "mac-01.local"},
        {"Büro/Mac", "Büro_Mac"},
        {"a\xff" "b", "a_b"},
    };
    for (const auto& [host, safe] : cases) EXPECT_EQ(RegistrySync::safeHost(host), safe) << host;
}

}  // namespace
