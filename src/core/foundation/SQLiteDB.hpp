#pragma once
// The thin layer over SQLite under the card-health, delivery and registry
// databases. It fixes the connection settings they share (serialised mode,
// 5 s busy timeout, foreign keys, WAL with normal synchronisation), runs
// statements with bound arguments, nests transactions, upgrades schemas
// through "PRAGMA user_version" and sets a damaged file aside on open.
// Owners keep one shared SQLiteDB per file; any thread may use it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/SQLiteError.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace ferrow {

using SQLBlob = std::vector<std::uint8_t>;

struct SQLNull {
    friend bool operator==(SQLNull, SQLNull) = default;
};

// One SQL value. Cases in order: integer, double, text, blob, null. Values
// are always bound as statement arguments, never spliced into SQL text.
struct SQLValue : std::variant<std::int64_t, double, std::string, SQLBlob, SQLNull> {
    using variant::variant;
    SQLValue() : variant(SQLNull{}) {}

    // An optional host value as an argument: null when absent.
    static SQLValue i(std::optional<std::int64_t> value);
    static SQLValue d(std::optional<double> value);
    static SQLValue s(std::optional<std::string> value);

    bool isNull() const { return std::holds_alternative<SQLNull>(*this); }
    friend bool operator==(const SQLValue& a, const SQLValue& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

// One result row: column name to value, as SQLite names the columns (the
// alias after AS when there is one). Of two columns with one name, the later
// wins. Each accessor gives none for a missing column or another kind.
struct SQLRow {
    std::unordered_map<std::string, SQLValue> values;

    std::optional<std::string> string(const std::string& column) const;
    std::optional<std::int64_t> int64(const std::string& column) const;
    // An integer, or a finite double within the 64-bit range cut toward zero.
    std::optional<std::int64_t> intValue(const std::string& column) const;
    // A double, or an integer converted to double.
    std::optional<double> doubleValue(const std::string& column) const;
};

// The current row of a statement being stepped, read by column index (0 on):
// for large results, without building a row of named values each time.
// Each accessor gives none for a column of another kind or out of range.
class SQLCursor {
public:
    // `textStoredUTF8`: the database keeps its text as UTF-8 (its
    // "PRAGMA encoding"), so text columns can be read as they are stored.
    explicit SQLCursor(sqlite3_stmt* statement, bool textStoredUTF8 = false)
        : statement_(statement), textStoredUTF8_(textStoredUTF8) {}
    int columns() const;
    std::string name(int column) const;
    std::optional<std::int64_t> int64(int column) const;
    // A double, or an integer converted to double.
    std::optional<double> number(int column) const;
    std::optional<std::string> string(int column) const;
    // The same into `into`, reusing its storage; false, leaving it as it
    // was, for a column of another kind.
    bool string(int column, std::string& into) const;

private:
    sqlite3_value* value(int column) const;  // none out of range

    sqlite3_stmt* statement_;
    bool textStoredUTF8_;
};

struct Migration {
    int version = 0;
    std::string sql;  // one or more statements, run as one script
};

struct SQLRunResult {
    int changes = 0;
    std::int64_t lastID = 0;
};

struct SQLStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const;
};
using SQLStatement = std::unique_ptr<sqlite3_stmt, SQLStatementFinalizer>;

class SQLiteDB {
public:
    // Opens (creating the file and its folder when missing) and probes the
    // database. ":memory:" gives a database in memory only. Throws
    // SQLiteError, or std::filesystem::filesystem_error when the folder
    // cannot be created.
    explicit SQLiteDB(const std::string& path);
    ~SQLiteDB();
    SQLiteDB(const SQLiteDB&) = delete;
    SQLiteDB& operator=(const SQLiteDB&) = delete;

    struct Recovered {
        std::shared_ptr<SQLiteDB> db;
        std::optional<std::string> movedAside;  // where the damaged file went
    };

    // Opens the database; when SQLite reports the existing file as not a
    // database or damaged, moves it aside as path + ".corrupt-yyyyMMdd-HHmmss"
    // (local time of `now`) with any log SQLite left beside it, and opens a
    // fresh one. A backup of the same name is never overwritten ("-2", "-3"…).
    // Every other failure (busy, locked, permission, I/O) is passed on and the
    // file is left where it is.
    static Recovered openRecovering(const std::string& path,
                                    std::chrono::system_clock::time_point now);

    const std::string& path() const { return path_; }

    // Runs any number of statements without arguments.
    void exec(const std::string& sql);

    // Compiles the first statement of `sql` and binds the arguments (from 1).
    // The caller holds lock() for as long as it uses the statement.
    SQLStatement prepare(const std::string& sql, const std::vector<SQLValue>& arguments = {});
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

    std::vector<SQLRow> query(const std::string& sql, const std::vector<SQLValue>& arguments = {});
    // Steps the statement, handing each result row to `onRow` while the lock
    // is held.
    void each(const std::string& sql, const std::vector<SQLValue>& arguments,
              const std::function<void(const SQLCursor&)>& onRow);
    SQLRunResult run(const std::string& sql, const std::vector<SQLValue>& arguments = {});
    // The first column of the first row when it is an integer.
    std::optional<std::int64_t> scalarInt(const std::string& sql,
                                          const std::vector<SQLValue>& arguments = {});

    // Runs `body` inside BEGIN IMMEDIATE ... COMMIT; a throwing body (or a
    // failing COMMIT) rolls back and the first error propagates. Inside an
    // open transaction of this object the body simply runs, so its failure
    // rolls back the outer transaction as a whole.
    template <class Body>
    std::invoke_result_t<Body&> transaction(Body&& body) {
        using Result = std::invoke_result_t<Body&>;
        std::lock_guard held(mutex_);
        if (txDepth_ > 0) return body();
        begin();
        try {
            if constexpr (std::is_void_v<Result>) {
                body();
                commit();
            } else {
                Result result = body();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    // Brings the schema to the largest version listed, one committed step
    // per version above the current one. Refuses (code -1) a database whose
    // version is newer than any listed, changing nothing.
    void migrate(std::vector<Migration> migrations);

    // "PRAGMA user_version": 0 when it cannot be read; a failing set is ignored.
    int userVersion();
    void setUserVersion(int version);

private:
    void begin();
    void commit();
    void rollback();
    [[noreturn]] void fail(int code, const std::string& sql);
    template <class OnRow>
    void step(const std::string& sql, const std::vector<SQLValue>& arguments, OnRow&& onRow);

    std::string path_;
    std::recursive_mutex mutex_;
    sqlite3* db_ = nullptr;
    int txDepth_ = 0;
    bool textStoredUTF8_ = false;
};

}  // namespace ferrow
