/*
 * Stores registry keys and unit details in SQLite, each row with the time and author of its last
 * change. The constructor migrates the schema before any query can run. Reads turn database errors
 * into empty results, and the two main setters turn them into false. Those setters write the row
 * and its change log line inside one transaction, and can be told to yield to a stored row that is
 * not older. The row types convert to and from JSON with their stamps, and the export methods
 * build on the plain reads.
 */
#include "identity/RegistryDB.hpp"

#include <chrono>
#include <utility>

namespace ferrow {

namespace {

// Appended to the upsert so that a conflicting row is replaced only by a later stamp: stored
// 10:00:00 gives way to 10:00:01 but not to another 10:00:00. The comparison is by text, so stamps
// must share one sortable format. SQLite sorts a blob after all text, so without the typeof test
// such a stamp would never count as older.
const std::string kNewerOnly =
    "\nWHERE typeof(keys.updated_at) <> 'text' OR keys.updated_at < excluded.updated_at";

// Ends after the SET list so that kMetaNewerOnly can follow it directly.
const std::string kMetaUpsert =
    "INSERT INTO meta (unit, json, updated_at, updated_by) VALUES (?, ?, ?, ?)\n"
    "ON CONFLICT(unit) DO UPDATE SET json = excluded.json, updated_at = excluded.updated_at, "
    "updated_by = excluded.updated_by";

const std::string kMetaNewerOnly =
    "\nWHERE typeof(meta.updated_at) <> 'text' OR meta.updated_at < excluded.updated_at";

// The fallback covers a column that yields no text, so one odd value does not cost the whole row.
std::string textOr(const SQLRow& row, const std::string& column, std::string fallback = {}) {
    auto value = row.string(column);
    return value ? std::move(*value) : std::move(fallback);
}

// None tells the fromJSON() callers to refuse the whole row.
std::optional<std::string> requiredText(const JSONObject& object, const char* name) {
    return object.getString(name);
}

}  // namespace

const std::vector<Migration>& RegistryDB::migrations() {
    // AUTOINCREMENT never hands out an id twice, so a higher id in change_log is a later line;
    // changeLog() sorts by that. The column names here are repeated in the queries below and must
    // change with them.
    static const std::vector<Migration> kMigrations{
        {1,
         "CREATE TABLE keys (key TEXT PRIMARY KEY, code TEXT NOT NULL, fleet_id TEXT NOT NULL, "
         "description TEXT NOT NULL, lane TEXT NOT NULL,\n"
         "                   updated_at TEXT NOT NULL, updated_by TEXT NOT NULL DEFAULT '');\n"
         "CREATE TABLE meta (unit TEXT PRIMARY KEY, json TEXT NOT NULL, updated_at TEXT NOT NULL, "
         "updated_by TEXT NOT NULL DEFAULT '');\n"
         "CREATE TABLE change_log (id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, "
         "who TEXT NOT NULL, what TEXT NOT NULL);\n"
         "CREATE TABLE applied_ops (id TEXT PRIMARY KEY, at TEXT NOT NULL);\n"
         "CREATE TABLE info (k TEXT PRIMARY KEY, v TEXT NOT NULL);"},
    };
    return kMigrations;
}

// The seven placeholders take their values by position: setKey() must pass them in this column
// order. The text ends after the SET list, which leaves room for kNewerOnly.
const std::string& RegistryDB::keysUpsertSQL() {
    static const std::string kSQL =
        "INSERT INTO keys (key, code, fleet_id, description, lane, updated_at, updated_by) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
        "ON CONFLICT(key) DO UPDATE SET code = excluded.code, fleet_id = excluded.fleet_id, "
        "description = excluded.description,\n"
        "                               lane = excluded.lane, updated_at = excluded.updated_at, "
        "updated_by = excluded.updated_by";
    return kSQL;
}

// Both open() and inMemory() construct through here, so each instance has its tables before its
// first read.
RegistryDB::RegistryDB(std::shared_ptr<SQLiteDB> database) : db(std::move(database)) {
    db->migrate(migrations());
}

// A database file that had to be moved aside is reported in backup, so the caller can tell the
// user about it.
RegistryDB::Opened RegistryDB::open(const std::string& path) {
    SQLiteDB::Recovered recovered = SQLiteDB::openRecovering(path, std::chrono::system_clock::now());
    Opened opened;
    opened.db = std::make_shared<RegistryDB>(std::move(recovered.db));
    opened.backup = std::move(recovered.movedAside);
    return opened;
}

std::shared_ptr<RegistryDB> RegistryDB::inMemory() {
    // ":memory:" gives a private database that vanishes with its connection.
    return std::make_shared<RegistryDB>(std::make_shared<SQLiteDB>(":memory:"));
}

// MARK: reading

bool RegistryDB::isEmpty() const {
    try {
        const auto count = db->scalarInt("SELECT count(*) FROM keys");
        // Counts keys only; unit details alone still leave the registry empty.
        return !count || *count == 0;
    } catch (const SQLiteError&) {
        // A registry that cannot be read is reported as empty too.
        return true;
    }
}

// An error part way through discards the rows read so far: callers get the whole table or an empty
// map, and cannot tell a failure from an empty registry.
FleetRegistryMap RegistryDB::entries() const {
    FleetRegistryMap map;
    try {
        for (const SQLRow& row : db->query("SELECT key, code, fleet_id, description, lane FROM keys")) {
            const auto key = row.string("key");
            // SQLite allows NULL in a text primary key, so a row without a key is possible and is
            // skipped.
            if (!key) continue;
            // A lane without text becomes "pilot"; the other columns become empty.
            map[*key] = RegistryEntry{textOr(row, "code"), textOr(row, "fleet_id"), textOr(row, "description"),
                                      textOr(row, "lane", "pilot")};
        }
    } catch (const SQLiteError&) {
        return {};
    }
    return map;
}

// Adds the stamps that entries() leaves out, and sorts by key so that the order is repeatable.
std::vector<RegistryDB::KeyRow> RegistryDB::keyRows() const {
    std::vector<KeyRow> rows;
    try {
        for (const SQLRow& row : db->query("SELECT key, code, fleet_id, description, lane, updated_at, "
                                           "updated_by FROM keys ORDER BY key")) {
            const auto key = row.string("key");
            if (!key) continue;
            rows.push_back({*key, textOr(row, "code"), textOr(row, "fleet_id"), textOr(row, "description"),
                            textOr(row, "lane", "pilot"), textOr(row, "updated_at"), textOr(row, "updated_by")});
        }
    } catch (const SQLiteError&) {
        return {};
    }
    return rows;
}

std::vector<RegistryDB::MetaRow> RegistryDB::metaRows() const {
    std::vector<MetaRow> rows;
    try {
        for (const SQLRow& row : db->query("SELECT unit, json, updated_at, updated_by FROM meta ORDER BY unit")) {
            const auto unit = row.string("unit");
            const auto json = row.string("json");
            if (!unit || !json) continue;
            // Details that do not parse are skipped, so one bad record does not hide the other
            // units.
            auto meta = FleetMeta::fromJSONText(*json);
            if (!meta) continue;
            rows.push_back({*unit, std::move(*meta), textOr(row, "updated_at"), textOr(row, "updated_by")});
        }
    } catch (const SQLiteError&) {
        return {};
    }
    return rows;
}

// Applies the same filter as metaRows() but keeps only the details, looked up by unit.
FleetMetaFile RegistryDB::metaFile() const {
    FleetMetaFile file;
    try {
        for (const SQLRow& row : db->query("SELECT unit, json FROM meta")) {
            const auto unit = row.string("unit");
            const auto json = row.string("json");
            if (!unit || !json) continue;
            auto meta = FleetMeta::fromJSONText(*json);
            if (meta) file.units[*unit] = std::move(*meta);
        }
    } catch (const SQLiteError&) {
        return FleetMetaFile{};
    }
    return file;
}

// None covers both an unknown key and a failed read.
std::optional<std::string> RegistryDB::updatedAt(const std::string& key) const {
    try {
        const auto rows = db->query("SELECT updated_at FROM keys WHERE key = ?", {key});
        return rows.empty() ? std::nullopt : rows.front().string("updated_at");
    } catch (const SQLiteError&) {
        return std::nullopt;
    }
}

std::optional<std::string> RegistryDB::metaUpdatedAt(const std::string& unit) const {
    try {
        const auto rows = db->query("SELECT updated_at FROM meta WHERE unit = ?", {unit});
        return rows.empty() ? std::nullopt : rows.front().string("updated_at");
    } catch (const SQLiteError&) {
        return std::nullopt;
    }
}

// Newest first. SQLite takes a negative limit as no limit.
std::vector<RegistryDB::ChangeLogLine> RegistryDB::changeLog(std::int64_t limit) const {
    std::vector<ChangeLogLine> lines;
    try {
        for (const SQLRow& row :
             db->query("SELECT at, who, what FROM change_log ORDER BY id DESC LIMIT ?", {SQLValue(limit)})) {
            lines.push_back({textOr(row, "at"), textOr(row, "who"), textOr(row, "what")});
        }
    } catch (const SQLiteError&) {
        return {};
    }
    return lines;
}

bool RegistryDB::hasApplied(const std::string& op) const {
    try {
        const auto count = db->scalarInt("SELECT count(*) FROM applied_ops WHERE id = ?", {op});
        return count && *count > 0;
    } catch (const SQLiteError&) {
        // A failed lookup reads as not applied, so the caller may see an operation as new although
        // it is recorded.
        return false;
    }
}

std::optional<std::string> RegistryDB::info(const std::string& name) const {
    try {
        const auto rows = db->query("SELECT v FROM info WHERE k = ?", {name});
        return rows.empty() ? std::nullopt : rows.front().string("v");
    } catch (const SQLiteError&) {
        return std::nullopt;
    }
}

// MARK: writing

bool RegistryDB::setKey(const std::string& key, const RegistryEntry& entry, const std::string& at,
                        const std::string& by, bool onlyIfNewerThan) {
    // Without the extra condition the upsert replaces any stored row, even one with a later stamp.
    const std::string sql = onlyIfNewerThan ? keysUpsertSQL() + kNewerOnly : keysUpsertSQL();
    try {
        // The row and its log line share the transaction. The value the inner function returns is
        // handed back as the result of setKey().
        return db->transaction([&] {
            const SQLRunResult result = db->run(sql, {key, entry.shortcode, entry.fleetID, entry.description,
                                                      entry.lane, at, by});
            if (result.changes == 0) return false;  // a newer or equal stamp is stored
            log(at, by, "key " + key + " \u2192 " + FleetRegistry::valueText(entry));
            return true;
        });
    } catch (const SQLiteError&) {
        return false;
    }
}

// Writes, replaces or deletes one unit's details. False means that a stored row was not older, or
// that the database failed; the caller cannot tell which.
bool RegistryDB::setMeta(const std::string& unit, const FleetMeta& meta, const std::string& at,
                         const std::string& by, bool onlyIfNewerThan) {
    try {
        return db->transaction([&] {
            // An empty record is not stored; it deletes the unit's row instead.
            if (meta.isEmpty()) {
                if (onlyIfNewerThan) {
                    // The condition mirrors kMetaNewerOnly, with the new stamp bound as a
                    // parameter because a DELETE has no "excluded" row. When the unit has no row
                    // at all, the call still counts as done: it is logged and returns true.
                    const SQLRunResult result = db->run(
                        "DELETE FROM meta WHERE unit = ? AND (typeof(updated_at) <> 'text' OR updated_at < ?)",
                        {unit, at});
                    // Nothing deleted: either there was no row, or its stamp is not older.
                    if (result.changes == 0 && metaUpdatedAt(unit)) return false;
                } else {
                    db->run("DELETE FROM meta WHERE unit = ?", {unit});
                }
            } else {
                const std::string sql = onlyIfNewerThan ? kMetaUpsert + kMetaNewerOnly : kMetaUpsert;
                const SQLRunResult result = db->run(sql, {unit, meta.compactJSON(), at, by});
                // No changed row means the condition kept the stored one, so nothing is logged.
                if (result.changes == 0) return false;
            }
            log(at, by, "unit " + unit + " details");
            return true;
        });
    } catch (const SQLiteError&) {
        return false;
    }
}

// Swallows its own error, so a log line that cannot be written does not turn the change it
// describes into a failure.
void RegistryDB::log(const std::string& at, const std::string& who, const std::string& what) {
    try {
        db->run("INSERT INTO change_log (at, who, what) VALUES (?, ?, ?)", {at, who, what});
    } catch (const SQLiteError&) {
    }
}

void RegistryDB::markApplied(const std::string& op, const std::string& at) {
    try {
        // OR IGNORE makes a repeat harmless: the first time stays recorded.
        db->run("INSERT OR IGNORE INTO applied_ops (id, at) VALUES (?, ?)", {op, at});
    } catch (const SQLiteError&) {
    }
}

// Unlike the other writers it hands the failure back, with the name, the database path and
// SQLite's message.
Result<void> RegistryDB::setInfo(const std::string& name, const std::string& value) {
    try {
        db->run("INSERT INTO info (k, v) VALUES (?, ?) ON CONFLICT(k) DO UPDATE SET v = excluded.v", {name, value});
    } catch (const SQLiteError& e) {
        return Error{0, name + " not recorded in " + db->path() + ": " + e.what()};
    }
    return {};
}

// MARK: exporting

std::string RegistryDB::exportZsh(const std::string& now) const {
    // The text is built from entries(), so a failed read exports like an empty registry.
    return FleetRegistry::exportText(entries(), now, logSink);
}

std::string RegistryDB::exportMetaJSON() const {
    FleetMetaFile file;
    file.units = metaFile().units;
    // Only the units come from the database. After a failed read the output simply has none.
    return file.render() + "\n";
}

// MARK: rows as JSON

JSONObject RegistryDB::KeyRow::toJSON() const {
    // Uses the same member names that fromJSON() requires, so a written row can be read back.
    return JSONObject{{"code", code},         {"description", description}, {"fleet_id", fleetID},
                      {"key", key},           {"lane", lane},               {"updated_at", updatedAt},
                      {"updated_by", updatedBy}};
}

// Strict where the database reads are lenient: one missing member refuses the row instead of being
// filled with a default.
std::optional<RegistryDB::KeyRow> RegistryDB::KeyRow::fromJSON(const JSONValue& value) {
    const JSONObject* object = value.objectValue();
    if (!object) return std::nullopt;
    KeyRow row;
    // Pairs each member name with the field it fills, so one loop checks and moves them all. The
    // pointers refer to the local row, which must be declared before the table.
    const std::pair<const char*, std::string*> members[] = {
        {"key", &row.key},   {"code", &row.code},          {"fleet_id", &row.fleetID},
        {"lane", &row.lane}, {"description", &row.description}, {"updated_at", &row.updatedAt},
        {"updated_by", &row.updatedBy}};
    for (const auto& [name, target] : members) {
        auto text = requiredText(*object, name);
        if (!text) return std::nullopt;
        *target = std::move(*text);
    }
    return row;
}

JSONObject RegistryDB::MetaRow::toJSON() const {
    return JSONObject{{"meta", meta.toJSON()}, {"unit", unit}, {"updated_at", updatedAt}, {"updated_by", updatedBy}};
}

// Needs all four members, and details that parse.
std::optional<RegistryDB::MetaRow> RegistryDB::MetaRow::fromJSON(const JSONValue& value) {
    const JSONObject* object = value.objectValue();
    if (!object) return std::nullopt;
    const JSONValue* metaValue = object->get("meta");
    auto unit = requiredText(*object, "unit");
    auto at = requiredText(*object, "updated_at");
    auto by = requiredText(*object, "updated_by");
    // Must stay ahead of the dereferences below, which rely on each value being present.
    if (!metaValue || !unit || !at || !by) return std::nullopt;
    auto meta = FleetMeta::fromJSON(*metaValue);
    if (!meta) return std::nullopt;
    return MetaRow{std::move(*unit), std::move(*meta), std::move(*at), std::move(*by)};
}

}  // namespace ferrow
