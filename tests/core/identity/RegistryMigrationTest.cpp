/*
 * RegistryMigration brings the older registry files into the database once, and these tests run it
 * against a temporary folder laid out like a real installation. For each key the overlay wins over
 * the system file and the system file over the snapshot, while rows already in the database are
 * left alone. A finished run stores a marker under "legacy_import", and later runs stop as soon as
 * they find it. If a row or the marker cannot be written, the marker stays absent, so the next
 * start tries again and adds only what is still missing.
 */
#include "identity/RegistryMigration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "destinations/UploadConfig.hpp"
#include "identity/RegistryDB.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

const std::string kNow = "2026-11-10T08:15:00Z";

// Builds a zsh associative array with one quoted pair on each line. The value packs code, fleet
// id, description and lane, separated by bars. Nothing is escaped, so test values must not contain
// quotes.
std::string registryText(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string text = "typeset -A FLEET_REGISTRY=(\n";
    for (const auto& [key, value] : rows) text += "  \"" + key + "\" \"" + value + "\"\n";
    return text + ")\n";
}

// The home folder must be declared first, because the database and the paths below are built from
// it. The legacy files do not exist until a test creates them.
struct Legacy {
    TempFolder home;
    std::shared_ptr<RegistryDB> db = RegistryDB::open((home / "support/registry.sqlite").string()).db;
    fs::path system = home / "etc/fleet-registry.zsh";
    fs::path overlay = home / "support/fleet-registry-overlay.zsh";
    fs::path snapshot = home / "dest/RegistryDrop/Snapshot";

    RegistryMigration::Report run(bool withSnapshot = true) {
        return RegistryMigration::run(*db, system, overlay, withSnapshot ? std::optional(snapshot) : std::nullopt,
                                      "this Mac", kNow);
    }
};

TEST(RegistryMigration, ImportsOnceWithOverlayOverSystemOverSnapshot) {
    Legacy l;
    l.home.file("etc/fleet-registry.zsh", registryText({{"SN1", "av2|1|System Avata|fpv"},
                                                        {"SN2", "mini|2|Mini 4|pilot"},
                                                        {"SERIAL_OR_KEY", "xx|0|placeholder|pilot"}}));
    l.home.file("support/fleet-registry-overlay.zsh", registryText({{"SN1", "av2|1|Overlay Avata|fpv"}}));
    l.home.file("dest/RegistryDrop/Snapshot/fleet-registry.zsh",
                registryText({{"SN2", "mini|2|Snapshot Mini|pilot"}, {"SN3", "neo|3|Neo|fpv"}}));
    l.home.file("dest/RegistryDrop/Snapshot/snapshot.json", R"({"version": 1, "editors": ["a_1"]})");
    l.home.file("dest/RegistryDrop/Snapshot/fleet-registry-meta.json",
                R"({"version": 1, "units": {"neo.3": {"notes": "spare"}, "av2.1": {"notes": "old"}}})");
    // Something the pilot already added in the database stays as it is.
    ASSERT_TRUE(l.db->setKey("SN3", {"neo", "3", "Neo (typed)", "fpv"}, "2026-11-01T00:00:00Z", "a_1", false));
    FleetMeta kept;
    kept.notes = "current";
    ASSERT_TRUE(l.db->setMeta("av2.1", kept, "2026-11-01T00:00:00Z", "a_1", false));

    // Two keys are counted, SN1 from the overlay and SN2 from the system file. SN3 was in the
    // database already, and the placeholder row is skipped. The one unit is neo.3, since av2.1
    // already had details.
    EXPECT_EQ(l.run(), (RegistryMigration::Report{2, 1, false, std::nullopt}));
    const FleetRegistryMap entries = l.db->entries();
    EXPECT_EQ(entries.at("SN1").description, "Overlay Avata");
    EXPECT_EQ(entries.at("SN2").description, "Mini 4");
    EXPECT_EQ(entries.at("SN3").description, "Neo (typed)");
    EXPECT_FALSE(entries.contains("SERIAL_OR_KEY"));
    // The old stamp shows that the row was not rewritten, not even with the same values.
    EXPECT_EQ(l.db->updatedAt("SN3"), "2026-11-01T00:00:00Z");
    EXPECT_EQ(l.db->metaFile().units.at("av2.1"), kept);
    EXPECT_EQ(l.db->metaFile().units.at("neo.3").notes, "spare");
    EXPECT_EQ(l.db->info("legacy_import"), "2026-11-10T08:15:00Z keys=2 units=1 by=this Mac");

    // A second start does nothing, even with new text in the files.
    l.home.file("support/fleet-registry-overlay.zsh", registryText({{"SN9", "av2|9|Later|fpv"}}));
    // The third field reports that the import was done earlier; nothing is read into the database
    // this time.
    EXPECT_EQ(l.run(), (RegistryMigration::Report{0, 0, true, std::nullopt}));
    EXPECT_FALSE(l.db->entries().contains("SN9"));
}

TEST(RegistryMigration, WithNoFilesTheMarkerStillRecordsTheEmptyImport) {
    Legacy l;
    EXPECT_EQ(l.run(), (RegistryMigration::Report{0, 0, false, std::nullopt}));
    // Without a marker here, files that turn up later would still be imported at the next start.
    EXPECT_EQ(l.db->info("legacy_import"), "2026-11-10T08:15:00Z keys=0 units=0 by=this Mac");
}

TEST(RegistryMigration, AFailedWriteLeavesTheImportToBeRunAgain) {
    Legacy l;
    l.home.file("etc/fleet-registry.zsh", registryText({{"SN1", "av2|1|Avata|fpv"}, {"SN2", "av2|2|Avata|fpv"}}));
    // The database refuses one row, as a full disk would.
    (void)l.db->db->run(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON keys WHEN NEW.key = 'SN2' BEGIN SELECT RAISE(ABORT, 'full'); "
        "END");
    // SN1 is written and stays, although SN2 was refused: the import is not one transaction. The
    // report counts only rows that were stored.
    EXPECT_EQ(l.run(), (RegistryMigration::Report{1, 0, false, std::nullopt}));
    EXPECT_EQ(l.db->info("legacy_import"), std::nullopt);

    (void)l.db->db->run("DROP TRIGGER refuse");
    EXPECT_EQ(l.run(), (RegistryMigration::Report{1, 0, false, std::nullopt})) << "only the missed row is written";
    EXPECT_EQ(l.db->entries().size(), 2u);
    // The marker gives the count of the run that finished, not the total: one key, although the
    // database now holds two.
    EXPECT_EQ(l.db->info("legacy_import"), "2026-11-10T08:15:00Z keys=1 units=0 by=this Mac");
}

TEST(RegistryMigration, AMarkerThatCannotBeWrittenIsReportedAndTheImportRunsAgain) {
    Legacy l;
    l.home.file("etc/fleet-registry.zsh", registryText({{"SN1", "av2|1|Avata|fpv"}}));
    (void)l.db->db->run(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON info BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const RegistryMigration::Report first = l.run();
    EXPECT_EQ(first.imported, 1);
    // A marker that cannot be written does not undo the rows; the error comes back in the report
    // instead.
    ASSERT_TRUE(first.notMarked);
    EXPECT_NE(first.notMarked->message.find("disk full"), std::string::npos) << first.notMarked->message;
    EXPECT_EQ(l.db->info("legacy_import"), std::nullopt);

    (void)l.db->db->run("DROP TRIGGER refuse");
    EXPECT_EQ(l.run(), (RegistryMigration::Report{0, 0, false, std::nullopt})) << "the row is there already; now marked";
    EXPECT_EQ(l.db->info("legacy_import"), "2026-11-10T08:15:00Z keys=0 units=0 by=this Mac");
}

TEST(RegistryMigration, ASnapshotFolderCountsOnlyWithItsRegistryAndAReadableHeader) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::int64_t keys;
        std::int64_t units;
    };
    const std::string registry = registryText({{"SN3", "neo|3|Neo|fpv"}});
    const std::string meta = R"({"version": 1, "units": {"neo.3": {"notes": "spare"}}})";
    // The numbers at the end of each case are the expected keys and units. Without the registry or
    // without a version in the header, the whole folder is ignored, details included. Unreadable
    // details cost only the units, and the keys still come in.
    const std::vector<Case> cases{
        {"whole", {{"fleet-registry.zsh", registry}, {"snapshot.json", R"({"version": 1})"}, {"fleet-registry-meta.json", meta}}, 1, 1},
        {"no registry", {{"snapshot.json", R"({"version": 1})"}, {"fleet-registry-meta.json", meta}}, 0, 0},
        {"header without version", {{"fleet-registry.zsh", registry}, {"snapshot.json", R"({"written": "x"})"}, {"fleet-registry-meta.json", meta}}, 0, 0},
        {"unreadable details", {{"fleet-registry.zsh", registry}, {"snapshot.json", R"({"version": 1})"}, {"fleet-registry-meta.json", "{"}}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own database, because the marker from one finished run would stop
        // the next.
        Legacy l;
        for (const auto& [name, text] : c.files) l.home.file("dest/RegistryDrop/Snapshot/" + name, text);
        const auto report = l.run();
        EXPECT_EQ(report.imported, c.keys);
        EXPECT_EQ(report.units, c.units);
    }
}

TEST(RegistryMigration, OnlyALocalFolderDestinationHasALegacySnapshot) {
    UploadConfig folder{UploadMethod::localFolder};
    folder.localPath = "/Volumes/Team";
    EXPECT_EQ(RegistryMigration::legacySnapshotDir(folder), fs::path("/Volumes/Team/RegistryDrop/Snapshot"));
    UploadConfig bucket{UploadMethod::s3Custom};
    // The bucket has the same local path as the folder above, so the missing result can only come
    // from its upload method.
    bucket.localPath = "/Volumes/Team";
    EXPECT_EQ(RegistryMigration::legacySnapshotDir(bucket), std::nullopt);
    // The right method alone is not enough: without a local path there is no folder to look in.
    EXPECT_EQ(RegistryMigration::legacySnapshotDir(UploadConfig{UploadMethod::localFolder}), std::nullopt);
}

}  // namespace
