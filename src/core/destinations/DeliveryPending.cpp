/*
 * Keeps a database table of verified copies that still lie on a local drive and wait to be
 * delivered. A row is open while its delivered_at is null; recording a copy adds or reopens a row,
 * identified by its folder path. Confirming a delivery first checks that the folder may be
 * removed, then trashes it, then closes the row. Kept copies can also be moved into an upload
 * cache folder, with their rows following the new path.
 */
#include "destinations/DeliveryPending.hpp"

#include <chrono>
#include <limits>
#include <system_error>

#include "destinations/LocalCopy.hpp"
#include "foundation/Clock.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PathText.hpp"
#include "platform/Trash.hpp"

namespace ferrow {

namespace {

namespace fs = std::filesystem;

// The UNIQUE path is what the upsert's conflict clause depends on. The index fits the query for
// open rows, which filters on delivered_at and sorts by verified_at.
const char* const kSchema =
    "CREATE TABLE pending (id INTEGER PRIMARY KEY AUTOINCREMENT, card TEXT NOT NULL, date TEXT NOT NULL DEFAULT '', "
    "title TEXT NOT NULL DEFAULT '',\n"
    "    path TEXT NOT NULL UNIQUE, area TEXT NOT NULL DEFAULT '', bytes INTEGER NOT NULL DEFAULT 0, files INTEGER "
    "NOT NULL DEFAULT 0,\n"
    "    destination_id TEXT NOT NULL DEFAULT '', destination_label TEXT NOT NULL DEFAULT '', verified_at TEXT NOT "
    "NULL, delivered_at TEXT);\n"
    "CREATE INDEX pending_open ON pending(delivered_at, verified_at);";

// Recording the same path again keeps the row's id, card, date and title, refreshes the rest and
// sets delivered_at back to null, so a delivered copy becomes open again.
const char* const kUpsert =
    "INSERT INTO pending (card, date, title, path, area, bytes, files, destination_id, destination_label, "
    "verified_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(path) DO UPDATE SET area = excluded.area, bytes = excluded.bytes, files = excluded.files, "
    "destination_id = excluded.destination_id,\n"
    "    destination_label = excluded.destination_label, verified_at = excluded.verified_at, delivered_at = NULL";

// Also serves as a signal: confirmDelivered compares the refusal with this text to tell a missing
// folder from a real objection.
const char* const kGone = "The folder is already gone.";

bool isDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Names the system itself puts into a kept copy.
bool ownEntry(const std::string& name) {
    // Only the first four letters are compared, in any case, so "dcim" and "DCIM_2" both pass. The
    // other two names must match exactly.
    std::string head = name.substr(0, 4);
    for (char& c : head) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return head == "DCIM" || name.starts_with(".ferrow") || name == ".DS_Store";
}

PendingDelivery rowFrom(const SQLRow& r) {
    PendingDelivery p;
    p.id = r.int64("id").value_or(0);
    p.card = r.string("card").value_or("");
    p.date = r.string("date").value_or("");
    p.title = r.string("title").value_or("");
    p.path = r.string("path").value_or("");
    p.area = r.string("area").value_or("");
    p.bytes = r.int64("bytes").value_or(0);
    p.files = static_cast<int>(r.int64("files").value_or(0));
    p.destinationID = r.string("destination_id").value_or("");
    p.destinationLabel = r.string("destination_label").value_or("");
    p.verifiedAt = r.string("verified_at").value_or("");
    // Left optional, unlike the other columns, because null carries the meaning "still open".
    p.deliveredAt = r.string("delivered_at");
    return p;
}

}  // namespace

DeliveryPending::TrashFunction DeliveryPending::systemTrash() {
    return [](const fs::path& folder) { return Trash::moveToTrash(folder.string()); };
}

DeliveryPending::Opened DeliveryPending::open(const std::string& path, std::chrono::system_clock::time_point now) {
    SQLiteDB::Recovered recovered = SQLiteDB::openRecovering(path, now);
    return {std::make_shared<DeliveryPending>(std::move(recovered.db)), std::move(recovered.movedAside)};
}

std::shared_ptr<DeliveryPending> DeliveryPending::inMemory() {
    return std::make_shared<DeliveryPending>(std::make_shared<SQLiteDB>(":memory:"));
}

// Migrating in the constructor gives file and in-memory databases the table before any other
// method can run.
DeliveryPending::DeliveryPending(std::shared_ptr<SQLiteDB> db) : db_(std::move(db)) {
    db_->migrate({Migration{1, kSchema}});
}

std::int64_t DeliveryPending::record(const RetainedCopy& copy, const std::string& verifiedAt) {
    const auto files = FileWalk::sortedByPath(FileWalk::regularFiles(copy.folder.string()));
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.size;
    // SQLite integers are signed 64-bit, so a larger total is capped instead of turning negative.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto bytes = static_cast<std::int64_t>(total > kMax ? kMax : total);
    // A count supplied with the copy takes precedence over the files found; the byte total comes
    // from the walk either way.
    const auto count = static_cast<std::int64_t>(copy.files ? *copy.files : static_cast<int>(files.size()));
    db_->run(kUpsert, {copy.card, copy.date, copy.title, copy.folder.string(), copy.area.string(), bytes, count,
                       copy.destinationID, copy.destinationLabel, verifiedAt});
    // Looked up by path because an upsert that ends in an update does not set SQLite's last
    // inserted row id.
    return db_->scalarInt("SELECT id FROM pending WHERE path = ?", {copy.folder.string()}).value_or(0);
}

std::vector<PendingDelivery> DeliveryPending::pending() {
    std::vector<PendingDelivery> out;
    try {
        for (const SQLRow& r : db_->query("SELECT * FROM pending WHERE delivered_at IS NULL ORDER BY verified_at DESC"))
            out.push_back(rowFrom(r));
    } catch (const SQLiteError&) {
        // A failure partway through discards the rows already read, so callers get a full list or
        // an empty one.
        return {};
    }
    return out;
}

void DeliveryPending::markDelivered(std::int64_t id, const std::string& at) {
    try {
        db_->run("UPDATE pending SET delivered_at = ? WHERE id = ?", {at, id});
    } catch (const SQLiteError&) {
    }
}

// An empty result means the folder may be removed. It must exist, lie below the row's own area or
// one of the given cache areas, and hold nothing unknown at its top level; deeper levels are not
// examined.
std::optional<std::string> DeliveryPending::removalRefusal(const PendingDelivery& row,
                                                           const std::vector<fs::path>& cacheAreas) {
    const std::string folder = PathText::standardized(row.path);
    if (row.path.empty() || !isDirectory(folder)) return std::string(kGone);
    std::vector<std::string> roots;
    if (!row.area.empty()) roots.push_back(PathText::standardized(row.area));
    for (const fs::path& area : cacheAreas) roots.push_back(PathText::standardized(area));
    for (const std::string& root : roots) {
        // The added slash keeps "/a/cache2/x" from counting as inside "/a/cache" and rules out the
        // area itself. An empty root would otherwise match every absolute path.
        if (root.empty() || !folder.starts_with(root + "/")) continue;
        for (const FileWalk::FolderEntry& entry : FileWalk::children(folder)) {
            if (!ownEntry(entry.name))
                return "It contains something Ferrow did not put there (" + entry.name + "), so it was left alone.";
        }
        return std::nullopt;
    }
    return std::string("That folder is not inside your cache drive, so Ferrow will not remove it.");
}

std::optional<std::string> DeliveryPending::confirmDelivered(const PendingDelivery& row,
                                                             const std::vector<fs::path>& cacheAreas,
                                                             const TrashFunction& trash) {
    const auto refusal = removalRefusal(row, cacheAreas);
    // A folder that is already gone counts as success: nothing is trashed, but the row is still
    // closed.
    if (refusal && *refusal != kGone) return refusal;
    if (!refusal) {
        // Trashing comes before marking, so a failed move leaves the row open and the confirmation
        // can be repeated.
        if (const auto failed = trash(fs::path(row.path)))
            return "Could not move it to the Trash: " + *failed;
    }
    markDelivered(row.id, Clock::system().utcISOZ());
    return std::nullopt;
}

// Turns "area/X" into "area/folderName/X" and returns how many folders were moved. Running it
// again is harmless for moved rows, since their parent is then no longer the area.
int DeliveryPending::moveIntoUploadCache(const std::string& folderName) {
    int moved = 0;
    // pending() returns a finished list, so updating paths inside the loop does not disturb a
    // running query.
    for (const PendingDelivery& row : pending()) {
        if (row.area.empty()) continue;
        const fs::path area(PathText::standardized(row.area));
        // A kept copy recorded in an upload cache is where it belongs; moving
        // it would nest one cache in another at every start.
        if (area.filename() == folderName) continue;
        const fs::path folder(PathText::standardized(row.path));
        if (folder.parent_path() != area) continue;
        std::error_code ec;
        // symlink_status does not follow links, so a link to a folder is passed over; the marker
        // file must also be present.
        if (!fs::is_directory(fs::symlink_status(folder, ec)) ||
            !FileWalk::entryExists((folder / std::string(LocalCopy::marker)).string()))
            continue;
        const fs::path target = area / folderName / folder.filename();
        // An existing target is left as it is, because a rename may replace an empty folder.
        if (FileWalk::entryExists(target.string())) continue;
        fs::create_directories(area / folderName, ec);
        if (ec) continue;
        fs::rename(folder, target, ec);  // within one folder tree: a rename, never a copy
        if (ec) continue;
        try {
            db_->run("UPDATE pending SET path = ? WHERE id = ?", {target.string(), row.id});
        } catch (const SQLiteError&) {
        }
        ++moved;
    }
    return moved;
}

}  // namespace ferrow
