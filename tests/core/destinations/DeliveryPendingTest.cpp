// Kept copies waiting for delivery: the store survives a restart, the
// pilot's confirmation trashes only what the system put there, and the
// start-up move into the upload cache happens once.

#include "destinations/DeliveryPending.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "destinations/LocalCopy.hpp"
#include "support/Ext4Volume.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// The arguments fill RetainedCopy by position. Date, title, destination id and label are the same
// for each call, so two records of one folder can differ only in card, area and the time given to
// record().
RetainedCopy keptCopy(const fs::path& folder, const fs::path& area, const std::string& card = "CARD") {
    return RetainedCopy{card, "20240501", "Roof Survey", folder, area, "dest-1", "Bucket ferrow"};
}

// A kept-copy folder as pass 3 leaves it: DCIM and the marker.
fs::path keptFolder(const TempFolder& t, const std::string& rel) {
    // With the marker below this makes two files: a clip of 1000 bytes and a marker of 16. The
    // size and count checks of the first test rest on these numbers.
    t.file(rel + "/DCIM/100MEDIA/a.MP4", std::string(1000, 'a'));
    t.file(rel + "/" + std::string(LocalCopy::marker), "{\"session\": \"s\"}");
    return t / rel;
}

// The folder's path identifies a row. Recording a path again keeps the id, clears the delivered
// state and takes over the new area, file count and time, while the card stays as first recorded.
TEST(DeliveryPending, RecordsSurviveARestartAndARecordAgainMakesTheRowPendingAgain) {
    TempFolder t;
    const fs::path folder = keptFolder(t, "area/Upload Cache/2024-05-01_09.30.15-Roof");
    t.file("area/Upload Cache/2024-05-01_09.30.15-Roof/.DS_Store", "xy");
    const fs::path db = t / "support/delivery.sqlite";

    std::int64_t id = 0;
    {
        // The inner scope drops this handle before the second open, so the rows read afterwards
        // can only have come from the file on disk.
        auto store = DeliveryPending::open(db.string()).db;
        id = store->record(keptCopy(folder, t / "area/Upload Cache"), "2024-05-01T09:40:00");
        EXPECT_GT(id, 0);
    }
    auto store = DeliveryPending::open(db.string()).db;
    auto rows = store->pending();
    ASSERT_EQ(rows.size(), 1u);
    const PendingDelivery& row = rows[0];
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(row.card, "CARD");
    EXPECT_EQ(row.path, folder.string());
    EXPECT_EQ(row.files, 3);  // hidden files count: the clip, the marker and .DS_Store
    // 1000 for the clip, 2 for .DS_Store and 16 for the marker make 1018 bytes.
    EXPECT_EQ(row.bytes, 1000 + 2 + static_cast<std::int64_t>(std::string("{\"session\": \"s\"}").size()));
    EXPECT_EQ(row.destinationLabel, "Bucket ferrow");
    EXPECT_FALSE(row.deliveredAt);

    // The row must leave the pending list first, otherwise the record() further down could not
    // show that it brings a delivered row back.
    store->markDelivered(id, "2024-05-02T10:00:00Z");
    EXPECT_TRUE(store->pending().empty());

    // The same folder again, from another card: same row, new facts, pending again.
    t.file("area/Upload Cache/2024-05-01_09.30.15-Roof/DCIM/b.JPG", "b");
    // Card and area both differ from the first record, yet the same id is returned, because the
    // path is the same.
    EXPECT_EQ(store->record(keptCopy(folder, t / "other", "OTHER"), "2024-05-03T08:00:00"), id);
    rows = store->pending();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].card, "CARD") << "the card, date and title stay";
    EXPECT_EQ(rows[0].area, (t / "other").string());
    // The clip, the marker, .DS_Store and the new b.JPG: the folder is counted again at each
    // record, not carried over from the first one.
    EXPECT_EQ(rows[0].files, 4);
    EXPECT_EQ(rows[0].verifiedAt, "2024-05-03T08:00:00");

    // Newest verification first; equal times both listed.
    const fs::path second = keptFolder(t, "area/Upload Cache/B");
    const fs::path third = keptFolder(t, "area/Upload Cache/C");
    store->record(keptCopy(second, t / "area/Upload Cache"), "2024-05-04T08:00:00");
    store->record(keptCopy(third, t / "area/Upload Cache"), "2024-05-04T08:00:00");
    rows = store->pending();
    ASSERT_EQ(rows.size(), 3u);
    // The two newer rows share one time, so their order between themselves is left open. Only the
    // last place is certain, since this folder was verified on 3 May and the others on 4 May.
    EXPECT_EQ(rows[2].path, folder.string());
}

// Two kinds of unusable file get opposite treatment. One that is not a database is renamed and
// replaced by an empty store, while a readable one with a higher schema version makes open()
// throw.
TEST(DeliveryPending, ADamagedFileIsSetAsideAndANewerSchemaIsRefused) {
    TempFolder t;
    // 4096 bytes of one letter carry no SQLite header, so this cannot be read as a database.
    t.file("delivery.sqlite", std::string(4096, 'z'));
    auto opened = DeliveryPending::open((t / "delivery.sqlite").string());
    auto store = opened.db;
    EXPECT_TRUE(store->pending().empty());
    bool asideFound = false;
    // The name goes on after "corrupt-", so only its beginning can be compared.
    for (const auto& name : test::folderNames(t.path())) asideFound = asideFound || name.starts_with("delivery.sqlite.corrupt-");
    EXPECT_TRUE(asideFound);
    // Where it went is told, for the caller to say.
    ASSERT_TRUE(opened.backup);
    EXPECT_EQ(fs::path(*opened.backup).parent_path(), t.path());
    // The damaged content has to be kept byte for byte, not merely some file under the new name.
    EXPECT_EQ(test::readFile(*opened.backup), std::string(4096, 'z'));
    // A sound file is opened as it is: nothing to tell.
    store.reset();
    EXPECT_EQ(DeliveryPending::open((t / "delivery.sqlite").string()).backup, std::nullopt);
    store = DeliveryPending::open((t / "delivery.sqlite").string()).db;

    // Raising the version on a sound file leaves the schema number as the one reason for the
    // refusal. The handle is then released so that the next open reads the file afresh.
    store->db()->setUserVersion(2);
    store.reset();
    EXPECT_THROW(DeliveryPending::open((t / "delivery.sqlite").string()), SQLiteError);
}

// removalRefusal() is asked without a store: it needs only a row's path and area, the list of
// cache areas and what is on disk. No value means the folder may be removed.
TEST(DeliveryPending, RemovalIsRefusedForFoldersTheSystemDidNotFill) {
    TempFolder t;
    const fs::path area = t / "area";
    struct Case {
        std::string what;
        std::vector<std::string> items;  // below area/kept
        std::string rowArea;             // "" for none
        std::vector<fs::path> cacheAreas;
        std::optional<std::string> refusal;
    };
    const std::string notInside = "That folder is not inside your cache drive, so Ferrow will not remove it.";
    // Two things are judged. Each top-level item must be one the system puts there, which takes in
    // names like dcim_backup and .DS_Store, and the folder must lie strictly below the row's area
    // or a cache area. The last two cases mark the edges: an area equal to the folder does not
    // count, and neither does "are", which is a text prefix of "area/kept" but not a parent folder
    // of it.
    const std::vector<Case> cases{
        {"own items only", {"DCIM/a.MP4", "dcim_backup/b", ".ferrow-local.json", ".DS_Store"}, area.string(), {},
         std::nullopt},
        {"notes beside the footage", {"DCIM/a.MP4", "notes.txt"}, area.string(), {},
         "It contains something Ferrow did not put there (notes.txt), so it was left alone."},
        {"a hidden folder of the pilot", {"DCIM/a.MP4", ".git/HEAD"}, area.string(), {},
         "It contains something Ferrow did not put there (.git), so it was left alone."},
        {"inside a cache area only", {"DCIM/a.MP4"}, "", {area}, std::nullopt},
        {"outside every root", {"DCIM/a.MP4"}, (t / "elsewhere").string(), {t / "other"}, notInside},
        {"the area itself", {"DCIM/a.MP4"}, (area / "kept").string(), {}, notInside},
        {"a sibling whose name extends the area", {"DCIM/a.MP4"}, (t / "are").string(), {}, notInside},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty area. A notes.txt left from the case before would
        // otherwise cause a refusal that the current case does not expect.
        fs::remove_all(area);
        t.folder("area/kept");
        for (const std::string& item : c.items) t.file("area/kept/" + item, "x");
        PendingDelivery row;
        row.path = (area / "kept").string();
        row.area = c.rowArea;
        EXPECT_EQ(DeliveryPending::removalRefusal(row, c.cacheAreas), c.refusal) << c.what;
    }
    // This path lies inside its area, so the answer can only be about the folder being absent and
    // not about where it is.
    PendingDelivery gone;
    gone.path = (t / "nothing-here").string();
    gone.area = t.path().string();
    EXPECT_EQ(DeliveryPending::removalRefusal(gone, {}), "The folder is already gone.");
}

// Three rows take the three ways through confirmDelivered(): a folder to be trashed, one that is
// already gone, and one holding a file of the pilot's.
TEST(DeliveryPending, ConfirmingTrashesTheFolderOrSaysWhyNot) {
    TempFolder t;
    auto store = DeliveryPending::inMemory();
    const fs::path area = t / "area/Upload Cache";
    const fs::path kept = keptFolder(t, "area/Upload Cache/K");
    const fs::path gone = keptFolder(t, "area/Upload Cache/G");
    const fs::path notes = keptFolder(t, "area/Upload Cache/N");
    t.file("area/Upload Cache/N/notes.txt", "mine");
    for (const fs::path& f : {kept, gone, notes}) store->record(keptCopy(f, area), "2024-05-01T09:00:00");
    // Removed only after it was recorded, so its row is pending while its folder no longer exists.
    fs::remove_all(gone);

    std::vector<fs::path> trashed;
    bool failTrash = true;
    // Stands in for the system trash. A returned text is the reason for a failure and no value
    // means success; on success it really removes the folder, so later checks on disk see the
    // effect.
    const DeliveryPending::TrashFunction trash = [&](const fs::path& p) -> std::optional<std::string> {
        if (failTrash) return std::string("the trash is full");
        trashed.push_back(p);
        fs::remove_all(p);
        return std::nullopt;
    };
    // Reads the pending rows anew on each call and returns a copy. A path that is not pending
    // gives an empty row, which would fail the expectations below.
    auto rowFor = [&](const fs::path& p) {
        for (const auto& r : store->pending())
            if (r.path == p.string()) return r;
        return PendingDelivery{};
    };

    // The reason from the trash function is appended to a fixed opening. The failure comes first
    // because the same folder has to be still there, and still pending, for the later success.
    EXPECT_EQ(store->confirmDelivered(rowFor(kept), {}, trash), "Could not move it to the Trash: the trash is full");
    EXPECT_EQ(store->pending().size(), 3u) << "a failed trash keeps the row pending";
    EXPECT_TRUE(fs::exists(kept));

    failTrash = false;
    // The refusal comes before the trash function is called, which is why this folder is missing
    // from the trashed list below.
    EXPECT_EQ(store->confirmDelivered(rowFor(notes), {}, trash),
              "It contains something Ferrow did not put there (notes.txt), so it was left alone.");
    // removalRefusal() words a missing folder as a refusal, but here it counts as done: there is
    // nothing left to trash, and the row stops being pending.
    EXPECT_EQ(store->confirmDelivered(rowFor(gone), {}, trash), std::nullopt);
    EXPECT_EQ(store->confirmDelivered(rowFor(kept), {}, trash), std::nullopt);
    EXPECT_EQ(trashed, std::vector<fs::path>{kept}) << "a folder already gone is not trashed";
    const auto rows = store->pending();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, notes.string());
    EXPECT_TRUE(fs::exists(notes / "notes.txt"));
    // A confirmed row stays in the table with its time filled in. pending() no longer shows it, so
    // the test has to ask the database.
    const auto delivered = store->db()->query("SELECT delivered_at FROM pending WHERE path = ?", {kept.string()});
    ASSERT_EQ(delivered.size(), 1u);
    const auto at = delivered[0].string("delivered_at");
    ASSERT_TRUE(at);
    // A UTC time to the second, such as 2024-05-02T10:00:00Z, has 10 + 1 + 8 + 1 = 20 characters.
    EXPECT_EQ(at->size(), 20u);
    EXPECT_EQ(at->back(), 'Z');
}

TEST(DeliveryPending, ConfirmedCopiesGoToTheTrashOfTheirOwnDrive) {
    TempFolder t;
    // The image is mounted inside the temporary folder, so the kept copy sits on a file system of
    // its own and the trash has to be found per drive.
    test::Ext4Volume drive((t / "drive.img").string(), (t / "drive").string());
    if (!drive.mounted()) SKIP_OUTSIDE_CI() << "cannot loop-mount an ext4 image here: " << drive.error();
    auto store = DeliveryPending::inMemory();
    const fs::path area = t / "drive/Upload Cache";
    const fs::path kept = keptFolder(t, "drive/Upload Cache/2024-05-01_09.30.15-Roof");
    store->record(keptCopy(kept, area), "2024-05-01T09:00:00");

    EXPECT_EQ(store->confirmDelivered(store->pending().at(0), {}), std::nullopt);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(store->pending().empty());
    // The freedesktop trash of that drive, with the footage intact.
    const std::string trash = "drive/.Trash-" + std::to_string(::getuid());
    EXPECT_EQ(test::readFile(t / (trash + "/files/2024-05-01_09.30.15-Roof/DCIM/100MEDIA/a.MP4")),
              std::string(1000, 'a'));
    const std::string info = test::readFile(t / (trash + "/info/2024-05-01_09.30.15-Roof.trashinfo"));
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find("DeletionDate="), std::string::npos);
}

// A folder moves only if it sits directly in its row's area, holds the marker, has no namesake in
// the cache and is not already there. Each of the other four folders breaks one of these
// conditions.
TEST(DeliveryPending, StartUpMoveIntoTheUploadCacheHappensOnce) {
    TempFolder t;
    auto store = DeliveryPending::inMemory();
    const fs::path area = t / "area";
    const fs::path direct = keptFolder(t, "area/Direct");             // moves
    const fs::path deeper = keptFolder(t, "area/sub/Deeper");         // parent is not the area
    t.folder("area/NoMarker/DCIM");                                   // no marker
    const fs::path taken = keptFolder(t, "area/Taken");               // target already there
    t.folder("area/Upload Cache/Taken");
    const fs::path cached = keptFolder(t, "area/Upload Cache/Cached");  // already in the cache
    store->record(keptCopy(direct, area), "1");
    store->record(keptCopy(deeper, area), "2");
    store->record(keptCopy(t / "area/NoMarker", area), "3");
    store->record(keptCopy(taken, area), "4");
    // Here the cache itself is the row's area, so this folder does sit directly in its area and
    // has a marker. Only the rule against nesting the cache keeps it in place.
    store->record(keptCopy(cached, area / "Upload Cache"), "5");

    // The result is the number of folders moved, one out of five rows.
    EXPECT_EQ(store->moveIntoUploadCache("Upload Cache"), 1);
    EXPECT_EQ(test::readFile(area / "Upload Cache/Direct/DCIM/100MEDIA/a.MP4"), std::string(1000, 'a'));
    EXPECT_FALSE(fs::exists(direct));
    for (const fs::path& p : {deeper, t / "area/NoMarker", taken, cached}) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_FALSE(fs::exists(area / "Upload Cache/Upload Cache")) << "the cache is never nested in itself";
    // The row has to follow its folder. With the old path a later confirmation would find the
    // folder gone.
    std::vector<std::string> paths;
    for (const auto& r : store->pending()) paths.push_back(r.path);
    EXPECT_NE(std::find(paths.begin(), paths.end(), (area / "Upload Cache/Direct").string()), paths.end());

    // At the next start nothing moves again.
    EXPECT_EQ(store->moveIntoUploadCache("Upload Cache"), 0);
}

}  // namespace
}  // namespace ferrow
