#pragma once
// "registry.sqlite": the fleet registry's own database. One row per registry
// key with its entry and the time and author of its last change, one row per
// fleet unit with its registration details, a change log that only grows, a
// set of applied operation identifiers and a small key-value table.
//
// Opening throws (SQLiteError, or the file-system error of a folder that
// cannot be created); every other operation reports failure through its
// result and never throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/JSONValue.hpp"
#include "foundation/Result.hpp"
#include "foundation/SQLiteDB.hpp"
#include "identity/FleetMeta.hpp"
#include "identity/FleetRegistry.hpp"
#include "identity/RegistryEntry.hpp"

namespace ferrow {

class RegistryDB {
public:
    // One row of keys; exchanged as JSON between machines sharing a fleet.
    struct KeyRow {
        std::string key;
        std::string code;
        std::string fleetID;
        std::string description;
        std::string lane;
        std::string updatedAt;
        std::string updatedBy;

        JSONObject toJSON() const;
        // Every member is required and must be a text.
        static std::optional<KeyRow> fromJSON(const JSONValue& value);
        bool operator==(const KeyRow&) const = default;
    };

    // One row of meta.
    struct MetaRow {
        std::string unit;
        FleetMeta meta;
        std::string updatedAt;
        std::string updatedBy;

        JSONObject toJSON() const;
        static std::optional<MetaRow> fromJSON(const JSONValue& value);
        bool operator==(const MetaRow&) const = default;
    };

    struct ChangeLogLine {
        std::string at;
        std::string who;
        std::string what;

        bool operator==(const ChangeLogLine&) const = default;
    };

    struct Opened {
        std::shared_ptr<RegistryDB> db;
        std::optional<std::string> backup;  // where a damaged file was moved
    };

    // Opens or creates the file and migrates it. A file SQLite reports as
    // damaged is set aside and a fresh database created (see `backup`).
    static Opened open(const std::string& path);
    // A migrated database in memory, for when the file cannot be opened.
    static std::shared_ptr<RegistryDB> inMemory();
    // Wraps an open database and migrates it.
    explicit RegistryDB(std::shared_ptr<SQLiteDB> db);

    // The schema, one migration per version.
    static const std::vector<Migration>& migrations();
    // The keys upsert shared by every writer of key rows.
    static const std::string& keysUpsertSQL();

    const std::string& path() const { return db->path(); }

    // Reading: a failing statement gives the empty result.
    bool isEmpty() const;
    FleetRegistryMap entries() const;
    std::vector<KeyRow> keyRows() const;
    std::vector<MetaRow> metaRows() const;
    FleetMetaFile metaFile() const;
    std::optional<std::string> updatedAt(const std::string& key) const;
    std::optional<std::string> metaUpdatedAt(const std::string& unit) const;
    std::vector<ChangeLogLine> changeLog(std::int64_t limit) const;
    bool hasApplied(const std::string& op) const;
    std::optional<std::string> info(const std::string& name) const;

    // Writes the key's row and logs the change. With `onlyIfNewerThan` the
    // row is written only when it is missing or its stored time sorts
    // strictly before `at`; the comparison and the write are one statement.
    // True when the row was written.
    [[nodiscard]] bool setKey(const std::string& key, const RegistryEntry& entry, const std::string& at,
                const std::string& by, bool onlyIfNewerThan);
    // The same for a unit's details; an empty record removes the unit's row.
    [[nodiscard]] bool setMeta(const std::string& unit, const FleetMeta& meta, const std::string& at,
                 const std::string& by, bool onlyIfNewerThan);
    // These ignore failures.
    void log(const std::string& at, const std::string& who, const std::string& what);
    void markApplied(const std::string& op, const std::string& at);
    // Sets one value of the key-value table.
    [[nodiscard]] Result<void> setInfo(const std::string& name, const std::string& value);

    // The registry in the export text layout, `now` in its header. Rows a
    // zsh file cannot hold safely are left out and reported to `logSink`.
    std::string exportZsh(const std::string& now) const;
    // "fleet-registry-meta.json": every unit's details, then a line feed.
    std::string exportMetaJSON() const;

    std::shared_ptr<SQLiteDB> db;
    FleetRegistry::LogSink logSink;  // empty: standard error
};

}  // namespace ferrow
