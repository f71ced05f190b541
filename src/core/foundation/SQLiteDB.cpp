#include "foundation/SQLiteDB.hpp"

#include <sqlite3.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "foundation/FileWalk.hpp"
#include "foundation/UnicodeText.hpp"
#include "foundation/UTF8.hpp"

namespace fs = std::filesystem;

namespace ferrow {

// ---- SQLValue and SQLRow ----

SQLValue SQLValue::i(std::optional<std::int64_t> value) {
    return value ? SQLValue(*value) : SQLValue();
}

SQLValue SQLValue::d(std::optional<double> value) {
    return value ? SQLValue(*value) : SQLValue();
}

SQLValue SQLValue::s(std::optional<std::string> value) {
    return value ? SQLValue(std::move(*value)) : SQLValue();
}

namespace {

template <class T>
const T* column(const SQLRow& row, const std::string& name) {
    auto found = row.values.find(name);
    if (found == row.values.end()) return nullptr;
    return std::get_if<T>(&found->second);
}

}  // namespace

std::optional<std::string> SQLRow::string(const std::string& name) const {
    if (const auto* text = column<std::string>(*this, name)) return *text;
    return std::nullopt;
}

std::optional<std::int64_t> SQLRow::int64(const std::string& name) const {
    if (const auto* number = column<std::int64_t>(*this, name)) return *number;
    return std::nullopt;
}

std::optional<std::int64_t> SQLRow::intValue(const std::string& name) const {
    if (const auto* number = column<std::int64_t>(*this, name)) return *number;
    if (const auto* real = column<double>(*this, name)) {
        // Both bounds are exact in a double: -2^63 fits, 2^63 does not.
        constexpr double low = -9223372036854775808.0;
        constexpr double high = 9223372036854775808.0;
        if (std::isfinite(*real) && *real >= low && *real < high)
            return static_cast<std::int64_t>(*real);  // truncates toward zero
    }
    return std::nullopt;
}

std::optional<double> SQLRow::doubleValue(const std::string& name) const {
    if (const auto* real = column<double>(*this, name)) return *real;
    if (const auto* number = column<std::int64_t>(*this, name)) return static_cast<double>(*number);
    return std::nullopt;
}

void SQLStatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// ---- opening ----

SQLiteDB::SQLiteDB(const std::string& path) : path_(path) {
    const bool inMemory = path == ":memory:";
    if (!inMemory) {
        const fs::path folder = fs::path(path).parent_path();
        if (!folder.empty()) fs::create_directories(folder);  // throws filesystem_error
    }

    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = "cannot open";
        if (handle) {
            message = sqlite3_errmsg(handle);
            sqlite3_close_v2(handle);
        }
        throw SQLiteError(rc, message, "open " + path);
    }
    db_ = handle;

    // From here on the destructor does not run on failure: close by hand.
    try {
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA foreign_keys = ON");
        if (!inMemory) {
            exec("PRAGMA journal_mode = WAL");
            exec("PRAGMA synchronous = NORMAL");
        }
        // A file that is not a database, or whose header is damaged, fails
        // here rather than at its owner's first statement.
        query("SELECT count(*) AS n FROM sqlite_master");
        const auto encoding = query("PRAGMA encoding");
        textStoredUTF8_ = !encoding.empty() && encoding.front().string("encoding") == "UTF-8";
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

SQLiteDB::~SQLiteDB() {
    if (db_) sqlite3_close_v2(db_);
}

namespace {

std::string localStamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

[[noreturn]] void throwFileError(int error, const std::string& what, const std::string& from,
                                 const std::string& to) {
    throw fs::filesystem_error(what, fs::path(from), fs::path(to),
                               std::error_code(error, std::generic_category()));
}

// Moves the damaged file to `target`, or to target + "-2", "-3"… when an
// earlier set-aside already holds that name: a backup is never overwritten.
std::string moveAsideWithoutReplacing(const std::string& path, const std::string& target) {
    for (int attempt = 1; attempt <= 200; ++attempt) {
        const std::string candidate =
            attempt == 1 ? target : target + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        const int error = errno;
        if (error == EEXIST) continue;
        if (error != EINVAL && error != ENOSYS)
            throwFileError(error, "cannot move damaged database aside", path, candidate);
        // The file system cannot refuse to replace: check, then rename.
        if (FileWalk::entryExists(candidate)) continue;
        if (std::rename(path.c_str(), candidate.c_str()) == 0) return candidate;
        throwFileError(errno, "cannot move damaged database aside", path, candidate);
    }
    throwFileError(EEXIST, "cannot move damaged database aside", path, target);
}

// A write-ahead log still beside the damaged file belongs to it: it follows
// the file, so the pair stays readable together. It must never stay behind,
// where the fresh database would take it for its own.
void moveLogAlong(const std::string& from, const std::string& to) {
    if (!FileWalk::entryExists(from)) return;
    if (std::rename(from.c_str(), to.c_str()) == 0) return;
    const int moveError = errno;
    if (std::remove(from.c_str()) == 0 || !FileWalk::entryExists(from)) return;
    throwFileError(moveError, "cannot move database log aside", from, to);
}

}  // namespace

SQLiteDB::Recovered SQLiteDB::openRecovering(const std::string& path,
                                             std::chrono::system_clock::time_point now) {
    try {
        return {std::make_shared<SQLiteDB>(path), std::nullopt};
    } catch (const SQLiteError& error) {
        // Only damage justifies a set-aside. Busy, locked, read-only and
        // permission failures leave a healthy file (and its un-checkpointed
        // log) exactly where it is.
        if (!error.meansDamagedFile() || path == ":memory:" || !FileWalk::entryExists(path)) throw;
    }

    const std::string backup = moveAsideWithoutReplacing(path, path + ".corrupt-" + localStamp(now));
    moveLogAlong(path + "-wal", backup + "-wal");
    std::remove((path + "-shm").c_str());  // an index of the log, rebuilt on demand

    return {std::make_shared<SQLiteDB>(path), backup};
}

// ---- statements ----

void SQLiteDB::fail(int code, const std::string& sql) {
    const char* message = sqlite3_errmsg(db_);
    throw SQLiteError(code, message && *message ? message : "error", sql);
}

void SQLiteDB::exec(const std::string& sql) {
    std::lock_guard held(mutex_);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return;
    std::string text = message && *message ? message : "error";
    sqlite3_free(message);
    throw SQLiteError(rc, text, sql);
}

SQLStatement SQLiteDB::prepare(const std::string& sql, const std::vector<SQLValue>& arguments) {
    std::lock_guard held(mutex_);
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    SQLStatement statement(raw);
    if (rc != SQLITE_OK) fail(rc, sql);
    if (!statement) return statement;  // only blanks or comments

    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const int index = static_cast<int>(k + 1);
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::int64_t>) {
                    sqlite3_bind_int64(raw, index, value);
                } else if constexpr (std::is_same_v<T, double>) {
                    sqlite3_bind_double(raw, index, value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    sqlite3_bind_text64(raw, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8);
                } else if constexpr (std::is_same_v<T, SQLBlob>) {
                    // A null pointer would bind NULL: an empty blob stays a blob.
                    if (value.empty())
                        sqlite3_bind_zeroblob(raw, index, 0);
                    else
                        sqlite3_bind_blob64(raw, index, value.data(), value.size(), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_null(raw, index);
                }
            },
            static_cast<const SQLValue::variant&>(arguments[k]));
    }
    return statement;
}

template <class OnRow>
void SQLiteDB::step(const std::string& sql, const std::vector<SQLValue>& arguments, OnRow&& onRow) {
    std::lock_guard held(mutex_);
    SQLStatement statement = prepare(sql, arguments);
    if (!statement) return;
    // Every call into the connection takes its own mutex; holding it for
    // the whole walk makes each column read of a row a re-entry instead of
    // a fresh lock (a wide listing reads hundreds of thousands of columns).
    struct ConnectionHeld {
        sqlite3_mutex* mutex;
        explicit ConnectionHeld(sqlite3_mutex* m) : mutex(m) { sqlite3_mutex_enter(mutex); }
        ~ConnectionHeld() { sqlite3_mutex_leave(mutex); }
        ConnectionHeld(const ConnectionHeld&) = delete;
        ConnectionHeld& operator=(const ConnectionHeld&) = delete;
    } connection(sqlite3_db_mutex(db_));
    for (;;) {
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_ROW) fail(rc, sql);
        onRow(statement.get());
    }
}

namespace {

SQLValue columnValue(sqlite3_stmt* statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(statement, index);
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, index);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
        const int size = sqlite3_column_bytes(statement, index);
        return UnicodeText::decodeUTF8Lossy(std::string_view(text ? text : "", text ? size : 0));
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, index));
        const int size = sqlite3_column_bytes(statement, index);
        return bytes ? SQLBlob(bytes, bytes + size) : SQLBlob();
    }
    default:
        return SQLValue();
    }
}

}  // namespace

std::vector<SQLRow> SQLiteDB::query(const std::string& sql, const std::vector<SQLValue>& arguments) {
    std::vector<SQLRow> rows;
    step(sql, arguments, [&](sqlite3_stmt* statement) {
        SQLRow row;
        const int count = sqlite3_column_count(statement);
        for (int index = 0; index < count; ++index) {
            const char* name = sqlite3_column_name(statement, index);
            row.values[name ? name : ""] = columnValue(statement, index);  // later column wins
        }
        rows.push_back(std::move(row));
    });
    return rows;
}

void SQLiteDB::each(const std::string& sql, const std::vector<SQLValue>& arguments,
                    const std::function<void(const SQLCursor&)>& onRow) {
    step(sql, arguments, [&](sqlite3_stmt* statement) { onRow(SQLCursor(statement, textStoredUTF8_)); });
}

int SQLCursor::columns() const { return sqlite3_column_count(statement_); }

std::string SQLCursor::name(int column) const {
    const char* text = sqlite3_column_name(statement_, column);
    return text ? text : "";
}

// One call into the connection per column read: the value's type and
// contents are then read from it without further locking. The walk holds
// the connection (step), so the value cannot change under the reader.
sqlite3_value* SQLCursor::value(int column) const {
    if (column < 0 || column >= columns()) return nullptr;
    return sqlite3_column_value(statement_, column);
}

std::optional<std::int64_t> SQLCursor::int64(int column) const {
    sqlite3_value* v = value(column);
    if (!v || sqlite3_value_type(v) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_value_int64(v);
}

std::optional<double> SQLCursor::number(int column) const {
    sqlite3_value* v = value(column);
    if (!v) return std::nullopt;
    const int type = sqlite3_value_type(v);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
    return sqlite3_value_double(v);
}

bool SQLCursor::string(int column, std::string& into) const {
    sqlite3_value* v = value(column);
    if (!v || sqlite3_value_type(v) != SQLITE_TEXT) return false;
    // Text stored as UTF-8 is read in place, as its bytes: asking for it as
    // text would first copy it to end it with a NUL.
    const auto* text = static_cast<const char*>(textStoredUTF8_ ? sqlite3_value_blob(v) : sqlite3_value_text(v));
    const int size = sqlite3_value_bytes(v);
    const std::string_view bytes(text ? text : "", text ? static_cast<std::size_t>(size) : 0);
    if (utf8::isValid(bytes))
        into.assign(bytes);
    else
        into = UnicodeText::decodeUTF8Lossy(bytes);
    return true;
}

std::optional<std::string> SQLCursor::string(int column) const {
    std::string text;
    if (!string(column, text)) return std::nullopt;
    return text;
}

SQLRunResult SQLiteDB::run(const std::string& sql, const std::vector<SQLValue>& arguments) {
    std::lock_guard held(mutex_);
    SQLStatement statement = prepare(sql, arguments);
    if (!statement) return {0, sqlite3_last_insert_rowid(db_)};
    const int rc = sqlite3_step(statement.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, sql);
    return {sqlite3_changes(db_), sqlite3_last_insert_rowid(db_)};
}

std::optional<std::int64_t> SQLiteDB::scalarInt(const std::string& sql,
                                                const std::vector<SQLValue>& arguments) {
    std::optional<std::int64_t> result;
    bool first = true;
    step(sql, arguments, [&](sqlite3_stmt* statement) {
        if (first && sqlite3_column_count(statement) > 0 &&
            sqlite3_column_type(statement, 0) == SQLITE_INTEGER)
            result = sqlite3_column_int64(statement, 0);
        first = false;
    });
    return result;
}

// ---- transactions and schema ----

void SQLiteDB::begin() {
    exec("BEGIN IMMEDIATE");
    txDepth_ = 1;
}

void SQLiteDB::commit() {
    txDepth_ = 0;
    exec("COMMIT");
}

void SQLiteDB::rollback() {
    txDepth_ = 0;
    char* message = nullptr;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, &message);  // its own failure is moot
    sqlite3_free(message);
}

void SQLiteDB::migrate(std::vector<Migration> migrations) {
    std::lock_guard held(mutex_);
    int target = 0;
    for (const auto& migration : migrations) target = std::max(target, migration.version);
    // Read strictly: a version that cannot be read is not taken for 0, which
    // would replay every migration over an existing schema.
    const int current = static_cast<int>(scalarInt("PRAGMA user_version").value_or(0));
    if (current > target)
        throw SQLiteError(SQLiteError::schemaTooNew,
                          "database schema v" + std::to_string(current) +
                              " is newer than this app understands (v" + std::to_string(target) + ")",
                          "");

    std::stable_sort(migrations.begin(), migrations.end(),
                     [](const Migration& a, const Migration& b) { return a.version < b.version; });
    for (const auto& migration : migrations) {
        if (migration.version <= current) continue;
        transaction([&] {
            exec(migration.sql);
            exec("PRAGMA user_version = " + std::to_string(migration.version));
        });
    }
}

int SQLiteDB::userVersion() {
    try {
        return static_cast<int>(scalarInt("PRAGMA user_version").value_or(0));
    } catch (const SQLiteError&) {
        return 0;
    }
}

void SQLiteDB::setUserVersion(int version) {
    try {
        exec("PRAGMA user_version = " + std::to_string(version));
    } catch (const SQLiteError&) {
        // A schema stamp that cannot be written is left as it was.
    }
}

}  // namespace ferrow
