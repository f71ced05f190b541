/*
 * Tests SQLiteDB against real files in temporary folders and against in-memory databases, from
 * opening and value binding through errors, transactions, migrations, recovery and threads.
 * makeDatabase leaves a closed file with known rows, which the recovery and locking tests then
 * damage, lock or hide. RawConnection plays the second party whose locks SQLiteDB has to wait for,
 * and runAsNobody moves permission cases into a child process that reports back as text.
 * catchSQLiteError turns an expected throw into a value, so a test can check its code, message and
 * statement, and then go on using the same object.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>

#include "foundation/SQLiteDB.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using namespace std::chrono_literals;

namespace {

using ferrow::test::readFile;
using ferrow::test::writeFile;
using ferrow::test::TempFolder;

// A raw connection of its own, for looking at a file or holding its lock.
struct RawConnection {
    // Starts as null because an open that cannot even allocate a handle leaves null behind, and
    // sqlite3_close_v2 takes null as a no-op.
    sqlite3* db = nullptr;
    explicit RawConnection(const std::string& path) {
        // Without SQLITE_OPEN_CREATE a missing file is an error, so a wrong path throws instead of
        // leaving a new empty database behind.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // A failed open still hands back a handle to close; the
            // destructor does not run for a constructor that throws.
            sqlite3_close_v2(db);
            throw std::runtime_error("cannot open " + path);
        }
    }
    ~RawConnection() { sqlite3_close_v2(db); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        // SQLite allocates the message, so it is copied into a string and freed before the throw;
        // the pointer can also stay null, which gives "?".
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text + " in " + sql);
        }
    }
};

// A database with a table of `rows` rows, closed and checkpointed.
void makeDatabase(const std::string& path, int rows) {
    // The connection ends with this function. As the last one on the file, its close folds the log
    // into the main file, so a test may cut or edit the bytes at `path` alone.
    SQLiteDB db(path);
    db.exec("CREATE TABLE item(id INTEGER PRIMARY KEY, label TEXT)");
    // One transaction spares a commit per row. The labels are 200 characters long so that the row
    // count sets the file size: 200 rows carry 40,000 bytes of text.
    db.transaction([&] {
        for (int k = 0; k < rows; ++k) db.run("INSERT INTO item(label) VALUES (?)", {std::string(200, 'x')});
    });
    // A new database has version 0, so finding 4 later proves that the same file survived and was
    // not replaced by a fresh one.
    db.setUserVersion(4);
}

// Other exception types pass through and fail the test by themselves. If nothing is thrown, the
// failure is recorded without ending the test, and the caller goes on with the returned
// placeholder.
SQLiteError catchSQLiteError(const std::function<void()>& action) {
    try {
        action();
    } catch (const SQLiteError& error) {
        return error;
    }
    ADD_FAILURE() << "no SQLiteError thrown";
    // Code 0 is SQLITE_OK, so the callers' checks for a specific error code fail as well.
    return SQLiteError(0, "", "");
}

// Runs `work` in a child process as the unprivileged user "nobody" and
// returns what it reports: as root, permission errors cannot happen in-process.
std::string runAsNobody(const std::function<std::string()>& work) {
    // After the fork the child has its own copy of memory, so assertions failing there would not
    // reach the parent's test result. The pipe carries the outcome back as text, and the parent
    // does the comparing.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        // Root is the one user that has rights to drop; anyone else runs the work as is. Groups go
        // first and the user id last, because a process that has given up root may no longer
        // change its groups. Setting the real, effective and saved ids together leaves no way back
        // to root.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
            report = "cannot drop privileges";
        } else {
            // An exception that left this block would unwind into the child's copy of the test
            // runner, which would then carry on with the tests a second time.
            try {
                report = work();
            } catch (const std::exception& error) {
                report = std::string("unexpected ") + error.what();
            }
        }
        // _exit skips exit handlers and the flushing of stdio buffers; a normal exit would print
        // output that the child inherited from the parent once more.
        if (::write(fds[1], report.data(), report.size()) < 0) _exit(2);
        _exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[512];
    // The loop ends when read returns 0, which needs every write end closed, and that is why the
    // parent closes its own copy first. Reading comes before waitpid because a child blocked on a
    // full pipe would never exit.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return report;
}

// Sets the process time zone for one test and puts the old one back.
struct TimeZone {
    // Empty means TZ was not set at all. The destructor then unsets it, since an empty TZ is a
    // setting of its own and not the system default. The text is copied because setenv may
    // invalidate what getenv returned.
    std::optional<std::string> saved;
    // Changes the environment of the whole process and calls tzset so that the C library takes up
    // the new zone, so no other thread should be using local time or the environment meanwhile.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (saved)
            ::setenv("TZ", saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
};

}  // namespace

// ---- opening ----

TEST(SQLiteDBOpen, FileDatabaseUsesWALNormalSyncForeignKeysAndBusyTimeout) {
    TempFolder dir;
    const std::string path = dir / "a/b/cards.sqlite";  // folders do not exist yet
    SQLiteDB db(path);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(db.userVersion(), 0);
    // ASSERT ends the test here if there is no row; the index [0] on an empty result would be
    // undefined behaviour.
    ASSERT_EQ(db.query("PRAGMA journal_mode").size(), 1u);
    EXPECT_EQ(db.query("PRAGMA journal_mode")[0].string("journal_mode"), "wal");
    // SQLite reports its settings as numbers: synchronous 1 is NORMAL, foreign_keys 1 is on, and
    // busy_timeout is in milliseconds, so 5000 is five seconds.
    EXPECT_EQ(db.scalarInt("PRAGMA synchronous"), 1);
    EXPECT_EQ(db.scalarInt("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(db.scalarInt("PRAGMA busy_timeout"), 5000);

    db.exec("CREATE TABLE card(id INTEGER PRIMARY KEY);"
            "CREATE TABLE run(card INTEGER NOT NULL REFERENCES card(id))");
    // Proves the foreign key setting by its effect: `card` is empty, so 42 has no parent row. The
    // code is the primary one; SQLite's extended code for this case is 787, whose low byte is 19,
    // SQLITE_CONSTRAINT.
    const auto error = catchSQLiteError([&] { db.run("INSERT INTO run(card) VALUES (?)", {42}); });
    EXPECT_EQ(error.code, SQLITE_CONSTRAINT);
}

TEST(SQLiteDBOpen, MemoryDatabaseKeepsDefaultsButEnforcesForeignKeys) {
    SQLiteDB db(":memory:");
    // The special name must reach SQLite as it is. Treated as an ordinary path, it would leave a
    // file called ":memory:" in the working directory.
    EXPECT_FALSE(fs::exists(":memory:"));
    ASSERT_EQ(db.query("PRAGMA journal_mode").size(), 1u);
    // An in-memory database cannot use WAL, so its journal mode stays "memory", and synchronous
    // stays at 2, which is FULL.
    EXPECT_EQ(db.query("PRAGMA journal_mode")[0].string("journal_mode"), "memory");
    EXPECT_EQ(db.scalarInt("PRAGMA synchronous"), 2);
    EXPECT_EQ(db.scalarInt("PRAGMA foreign_keys"), 1);
}

TEST(SQLiteDBOpen, FolderThatCannotBeCreatedIsAFileSystemError) {
    TempFolder dir;
    // A regular file cannot have children, so creating "plain/sub" fails even for root. The caller
    // gets the filesystem error itself and not an SQLiteError.
    writeFile(dir / "plain", "a file where a folder should be");
    EXPECT_THROW(SQLiteDB(dir / "plain/sub/cards.sqlite"), fs::filesystem_error);
}

// ---- values and rows ----

TEST(SQLiteDBValues, EveryKindRoundTripsThroughBoundArguments) {
    SQLiteDB db(":memory:");
    // Column x has no declared type and therefore no affinity, so SQLite stores each value in the
    // kind it was bound with. A TEXT or INTEGER column could convert some of them, and typeof
    // would then differ.
    db.exec("CREATE TABLE v(k INTEGER PRIMARY KEY, x)");
    // Would end the statement and drop the table if it were pasted into the SQL. Bound as an
    // argument it is plain data, and the count at the end still finds the table.
    const std::string hostile = "'); DROP TABLE v; --";
    // Picks values that are easily lost on the way: the two ends of the 64-bit range, text with a
    // NUL inside (built with length 3, or the literal would stop at "a"), and empty text and
    // blobs. SQLite binds a blob with a null data pointer as NULL, so an empty blob needs care to
    // stay a blob.
    const std::vector<std::pair<SQLValue, std::string>> cases = {
        {std::numeric_limits<std::int64_t>::min(), "integer"},
        {std::numeric_limits<std::int64_t>::max(), "integer"},
        {2.5, "real"},
        {std::string("caf\xC3\xA9 \xF0\x9F\x9A\x81"), "text"},
        {hostile, "text"},
        {std::string("a\0b", 3), "text"},
        {std::string(), "text"},
        {SQLBlob{0, 1, 0, 255}, "blob"},
        {SQLBlob{}, "blob"},  // empty, yet not NULL
        {SQLValue(), "null"},
        {SQLValue::i(std::nullopt), "null"},
        {SQLValue::d(std::nullopt), "null"},
        {SQLValue::s(std::nullopt), "null"},
        {SQLValue::i(7), "integer"},
        {SQLValue::d(0.25), "real"},
        {SQLValue::s("seven"), "text"},
    };
    for (const auto& [value, type] : cases) {
        const auto inserted = db.run("INSERT INTO v(x) VALUES (?)", {value});
        // k is the INTEGER PRIMARY KEY and so the rowid, which makes lastID find exactly the row
        // just inserted. typeof is SQLite's own view of the stored kind and does not depend on how
        // the row is read back.
        const auto rows = db.query("SELECT x, typeof(x) AS t FROM v WHERE k = ?", {inserted.lastID});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].string("t"), type) << type;
        EXPECT_EQ(rows[0].values.at("x"), value) << type;
    }
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM v"), static_cast<std::int64_t>(cases.size()));
}

TEST(SQLiteDBValues, InvalidUTF8InStoredTextIsReplaced) {
    SQLiteDB db(":memory:");
    // The cast relabels the bytes without checking them. 66 FF 6F is "f", a byte that cannot occur
    // in UTF-8, and "o"; the middle byte comes back as U+FFFD, three bytes long, so three bytes in
    // become five out.
    const auto rows = db.query("SELECT CAST(x'66FF6F' AS TEXT) AS t");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].string("t"), "f\xEF\xBF\xBDo");
}

// Stricter than SQL, where 1 = 1.0 holds: here the kinds must match too. NULL equals NULL, again
// unlike SQL, and the round-trip test relies on that for its null cases.
TEST(SQLiteDBValues, EqualityComparesKindAndPayload) {
    EXPECT_EQ(SQLValue(1.0), SQLValue(1.0));
    EXPECT_NE(SQLValue(std::int64_t{1}), SQLValue(1.0));
    EXPECT_NE(SQLValue(std::string("ab")), SQLValue(SQLBlob{'a', 'b'}));
    EXPECT_NE(SQLValue(SQLBlob{1, 2}), SQLValue(SQLBlob{1, 3}));
    EXPECT_EQ(SQLValue(), SQLValue::s(std::nullopt));
}

TEST(SQLiteDBRows, ColumnNamesAliasesAndDuplicateNames) {
    SQLiteDB db(":memory:");
    const auto rows = db.query("SELECT 1 AS a, 2 AS b, 3 AS a");
    ASSERT_EQ(rows.size(), 1u);
    // Values are kept by name, so three result columns with two distinct names leave two entries.
    EXPECT_EQ(rows[0].values.size(), 2u);
    EXPECT_EQ(rows[0].int64("a"), 3);  // the later column wins
    EXPECT_EQ(rows[0].int64("b"), 2);
    EXPECT_EQ(db.query("SELECT 1 WHERE 0").size(), 0u);
}

TEST(SQLiteDBRows, AccessorsConvertOnlyWhatTheyPromise) {
    SQLiteDB db(":memory:");
    // Only 7 is stored as an integer. 9e999 is beyond the range of a double and becomes infinity,
    // while the "low" literal is -2^63, which a double holds exactly and which is also the
    // smallest 64-bit integer.
    const SQLRow row = db.query(
        "SELECT 7 AS i, 2.9 AS d, -2.9 AS nd, 1e300 AS huge, 9e999 AS inf, "
        "-9223372036854775808.0 AS low, 'text' AS t, x'00' AS b, NULL AS n")[0];
    // One row holds what the four accessors must give for a column. int64 takes integers alone,
    // intValue also cuts a real toward zero (2.9 gives 2, -2.9 gives -2) if the result fits 64
    // bits, and doubleValue widens integers.
    struct Case {
        const char* column;
        std::optional<std::int64_t> int64, intValue;
        std::optional<double> doubleValue;
        std::optional<std::string> string;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 1e300 and infinity have no integer value, and converting them with a bare cast would be
    // undefined, so intValue must give none. "missing" is not in the query at all and reads the
    // same as NULL, without an error.
    const Case cases[] = {
        {"i", 7, 7, 7.0, std::nullopt},
        {"d", std::nullopt, 2, 2.9, std::nullopt},
        {"nd", std::nullopt, -2, -2.9, std::nullopt},
        {"huge", std::nullopt, std::nullopt, 1e300, std::nullopt},
        {"inf", std::nullopt, std::nullopt, inf, std::nullopt},
        {"low", std::nullopt, std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0,
         std::nullopt},
        {"t", std::nullopt, std::nullopt, std::nullopt, "text"},
        {"b", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"n", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(row.int64(c.column), c.int64) << c.column;
        EXPECT_EQ(row.intValue(c.column), c.intValue) << c.column;
        EXPECT_EQ(row.doubleValue(c.column), c.doubleValue) << c.column;
        EXPECT_EQ(row.string(c.column), c.string) << c.column;
    }
}

// The cursor of a row walk reads stored rows by column index, whatever text
// encoding the file keeps (UTF-16 files are read through SQLite's
// conversion, UTF-8 ones in place).
TEST(SQLiteDBRows, CursorReadsStoredColumnsInEitherTextEncoding) {
    TempFolder tmp;
    for (const char* encoding : {"UTF-8", "UTF-16le"}) {
        const std::string path = (tmp / (std::string(encoding) + ".sqlite")).string();
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
            const std::string schema =
                std::string("PRAGMA encoding = '") + encoding + "'; CREATE TABLE v(k INTEGER PRIMARY KEY, x)";
            EXPECT_EQ(sqlite3_exec(raw, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close_v2(raw);
        }
        SQLiteDB db(path);
        // The blob holds the bytes of "ab" but must not be read as text, and the empty string must
        // come back as text and not as nothing. The longer and the non-ASCII strings exercise the
        // conversion from UTF-16.
        const std::vector<SQLValue> values{
            std::int64_t{-7},
            2.5,
            std::string("TF128_A3S.7"),
            std::string("2024-03-01T10:00:00Z, a text past the short-string size"),
            std::string("Grüße 東京"),
            std::string(""),
            SQLBlob{'a', 'b'},
            SQLValue(),
        };
        for (std::size_t k = 0; k < values.size(); ++k)
            db.run("INSERT INTO v(k, x) VALUES (?, ?)", {static_cast<std::int64_t>(k), values[k]});
        std::size_t k = 0;
        // Index 0 is x, following the SELECT list and not the table. An ASSERT in this lambda
        // leaves just the current call; k then stays behind and the count after the walk fails
        // too.
        db.each("SELECT x, k FROM v ORDER BY k", {}, [&](const SQLCursor& row) {
            ASSERT_LT(k, values.size());
            const SQLValue& v = values[k];
            const auto* text = std::get_if<std::string>(&v);
            const auto* integer = std::get_if<std::int64_t>(&v);
            const auto* real = std::get_if<double>(&v);
            EXPECT_EQ(row.string(0), text ? std::optional(*text) : std::nullopt) << encoding << " row " << k;
            // The two-argument form fills a string the caller owns. When the column is not text it
            // returns false and must leave the target as it was, which "kept" shows.
            std::string into = "kept";
            EXPECT_EQ(row.string(0, into), text != nullptr) << encoding << " row " << k;
            EXPECT_EQ(into, text ? *text : "kept") << encoding << " row " << k;
            EXPECT_EQ(row.int64(0), integer ? std::optional(*integer) : std::nullopt) << encoding << " row " << k;
            // number() takes both numeric kinds, so -7 reads as -7.0 and 2.5 as itself; text,
            // blobs and NULL give none.
            const std::optional<double> number =
                integer ? std::optional(static_cast<double>(*integer)) : real ? std::optional(*real) : std::nullopt;
            EXPECT_EQ(row.number(0), number) << encoding << " row " << k;
            // The two indexes just outside the row, -1 and 2 here. SQLite leaves a column read out
            // of range undefined, so the cursor itself has to answer none.
            for (const int outside : {-1, row.columns()}) {
                EXPECT_EQ(row.string(outside), std::nullopt);
                EXPECT_EQ(row.int64(outside), std::nullopt);
                EXPECT_EQ(row.number(outside), std::nullopt);
            }
            ++k;
        });
        EXPECT_EQ(k, values.size()) << encoding;
    }
    // Invalid UTF-8 kept in a UTF-8 file is replaced, as in query().
    SQLiteDB db((tmp / "UTF-8.sqlite").string());
    // Uses the UTF-8 file because the cast reads the bytes in the file's own encoding, and in
    // UTF-16 they would mean something else. Key 100 is clear of the keys 0 to 7 stored above.
    db.run("INSERT INTO v(k, x) VALUES (100, CAST(x'66FF6F' AS TEXT))");
    std::optional<std::string> read;
    db.each("SELECT x FROM v WHERE k = 100", {}, [&](const SQLCursor& row) { read = row.string(0); });
    EXPECT_EQ(read, "f\xEF\xBF\xBDo");
}

// ---- statements ----

TEST(SQLiteDBStatements, RunReportsChangesAndRowID) {
    SQLiteDB db(":memory:");
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER)");
    const auto first = db.run("INSERT INTO t(id, n) VALUES (?, ?)", {41, 1});
    EXPECT_EQ(first.changes, 1);
    EXPECT_EQ(first.lastID, 41);
    // With no id given, SQLite takes the largest one plus one, here 41 + 1 = 42.
    EXPECT_EQ(db.run("INSERT INTO t(n) VALUES (?)", {2}).lastID, 42);
    // The rows hold 1 and 2, so both match. The next update matches nothing and must report 0, not
    // the 2 left over from this one.
    EXPECT_EQ(db.run("UPDATE t SET n = n + 1 WHERE n > ?", {0}).changes, 2);
    EXPECT_EQ(db.run("UPDATE t SET n = 0 WHERE id = ?", {999}).changes, 0);
}

// No row, text and NULL give the same empty answer, so a caller cannot tell an empty result from
// one that is not an integer.
TEST(SQLiteDBStatements, ScalarIntGivesTheFirstIntegerOrNone) {
    SQLiteDB db(":memory:");
    EXPECT_EQ(db.scalarInt("SELECT ? + 1", {41}), 42);
    EXPECT_EQ(db.scalarInt("SELECT 1 WHERE 0"), std::nullopt);
    EXPECT_EQ(db.scalarInt("SELECT 'x'"), std::nullopt);
    EXPECT_EQ(db.scalarInt("SELECT NULL"), std::nullopt);
}

TEST(SQLiteDBStatements, FailuresCarryCodeMessageAndStatement) {
    SQLiteDB db(":memory:");
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    db.run("INSERT INTO t(id) VALUES (1)");
    // The syntax error and the unknown names fail while the statement is compiled, the duplicate
    // key while it runs; both paths must fill the error alike. The statement text keeps its "?",
    // so bound values do not appear in it.
    struct Case {
        std::function<void()> action;
        int code;
        std::string sql;
        std::string messagePart;
    };
    const Case cases[] = {
        {[&] { db.query("SELEC 1"); }, SQLITE_ERROR, "SELEC 1", "syntax error"},
        {[&] { db.exec("SELECT * FROM nowhere"); }, SQLITE_ERROR, "SELECT * FROM nowhere", "no such table"},
        {[&] { db.run("INSERT INTO t(id) VALUES (?)", {1}); }, SQLITE_CONSTRAINT,
         "INSERT INTO t(id) VALUES (?)", "UNIQUE"},
        {[&] { db.scalarInt("SELECT x FROM t"); }, SQLITE_ERROR, "SELECT x FROM t", "no such column"},
    };
    for (const auto& c : cases) {
        const auto error = catchSQLiteError(c.action);
        EXPECT_EQ(error.code, c.code) << c.sql;
        EXPECT_EQ(error.sql, c.sql);
        EXPECT_NE(error.message.find(c.messagePart), std::string::npos) << error.message;
        // Errors in a statement must not count as damage, because that answer is what marks a file
        // as fit to be moved aside.
        EXPECT_FALSE(error.meansDamagedFile());
    }
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM t"), 1);  // still usable
}

TEST(SQLiteErrorText, DescriptionCutsTheStatementAt120Characters) {
    // The statement is 8 + 300 + 1 = 309 characters long. The cut keeps "SELECT '" and 112 of the
    // x's, and no ellipsis marks it.
    const std::string longSQL = "SELECT '" + std::string(300, 'x') + "'";
    EXPECT_EQ(SQLiteError(1, "boom", longSQL).description(),
              "SQLite error 1: boom [" + longSQL.substr(0, 120) + "]");
    EXPECT_STREQ(SQLiteError(1, "boom", longSQL).what(),
                 SQLiteError(1, "boom", longSQL).description().c_str());

    std::string accented;  // 130 two-byte characters: the cut keeps 120 whole ones
    for (int k = 0; k < 130; ++k) accented += "\xC3\xA9";
    // 120 characters of two bytes each are 240 bytes. A cut at 120 bytes would keep 60 of them,
    // and at an odd byte count it would split one in half.
    EXPECT_EQ(SQLiteError(19, "m", accented).description(),
              "SQLite error 19: m [" + accented.substr(0, 240) + "]");
    // An empty statement drops the brackets too. That is the form of errors raised without SQL,
    // such as the refusal of a newer schema.
    EXPECT_EQ(SQLiteError(-1, "too new", "").description(), "SQLite error -1: too new");
}

// ---- transactions ----

TEST(SQLiteDBTransaction, ThrowingBodyRollsBackEverythingIncludingNestedWork) {
    SQLiteDB db(":memory:");
    db.exec("CREATE TABLE t(n INTEGER)");
    EXPECT_THROW(db.transaction([&] {
        db.run("INSERT INTO t VALUES (1)");
        db.run("INSERT INTO t VALUES (2)");
        // A nested call runs inside the outer transaction and passes on what its body returns.
        // Finishing it commits nothing yet: row 3 has to vanish with rows 1 and 2 when the outer
        // body throws.
        const int inner = db.transaction([&] {
            db.run("INSERT INTO t VALUES (3)");
            return 3;
        });
        EXPECT_EQ(inner, 3);
        throw std::runtime_error("body failed");
    }), std::runtime_error);
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM t"), 0);

    // The object is out of its transaction: the next one commits normally.
    EXPECT_EQ(db.transaction([&] { return db.run("INSERT INTO t VALUES (4)").changes; }), 1);
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM t"), 1);
}

TEST(SQLiteDBTransaction, FailingCommitRollsBackAndLeavesTheObjectUsable) {
    SQLiteDB db(":memory:");
    // A deferred constraint is not checked at the insert, so the body succeeds and the violation
    // shows up at COMMIT.
    db.exec("CREATE TABLE parent(id INTEGER PRIMARY KEY);"
            "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    const auto error = catchSQLiteError([&] {
        db.transaction([&] { db.run("INSERT INTO child(p) VALUES (?)", {7}); });  // checked at COMMIT
    });
    EXPECT_EQ(error.code, SQLITE_CONSTRAINT);
    // The statement in the error proves that the commit failed and not the insert. SQLite leaves
    // the transaction open after such a failure, so without an explicit rollback the next
    // transaction could not begin.
    EXPECT_EQ(error.sql, "COMMIT");
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM child"), 0);
    db.transaction([&] {
        db.run("INSERT INTO parent(id) VALUES (7)");
        db.run("INSERT INTO child(p) VALUES (7)");
    });
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM child"), 1);
}

// ---- migrations ----

TEST(SQLiteDBMigrate, RunsNewerStepsInOrderAndKeepsCommittedOnes) {
    TempFolder dir;
    const std::string path = dir / "registry.sqlite";
    {
        SQLiteDB db(path);
        // Commits version 1 and closes the file, so the second object has to learn from the file
        // itself which steps are done.
        db.migrate({{1, "CREATE TABLE one(x)"}});
        EXPECT_EQ(db.userVersion(), 1);
    }
    SQLiteDB db(path);
    // Version 1 would fail if replayed; the two version-2 steps depend on their order.
    db.migrate({{2, "CREATE TABLE two(x)"},
                {1, "CREATE TABLE one(x)"},
                {3, "CREATE TABLE three(x)"},
                {2, "ALTER TABLE two ADD COLUMN y"}});
    EXPECT_EQ(db.userVersion(), 3);
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM pragma_table_info('two')"), 2);

    const auto error = catchSQLiteError([&] {
        // The first statement of step 5 works and the second fails. The step must be undone as a
        // whole, table "five" included, while step 4 stays committed with its version number.
        db.migrate({{4, "CREATE TABLE four(x)"}, {5, "CREATE TABLE five(x); INSERT INTO nowhere VALUES (1)"}});
    });
    EXPECT_EQ(error.code, SQLITE_ERROR);
    EXPECT_EQ(db.userVersion(), 4);
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM sqlite_master WHERE name = 'five'"), 0);
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM sqlite_master WHERE name = 'four'"), 1);
}

TEST(SQLiteDBMigrate, NewerSchemaIsRefusedAndLeftUntouched) {
    TempFolder dir;
    const std::string path = dir / "cards.sqlite";
    {
        SQLiteDB db(path);
        db.exec("CREATE TABLE future(x)");
        db.setUserVersion(5);
    }
    SQLiteDB db(path);
    const auto error = catchSQLiteError(
        [&] { db.migrate({{1, "CREATE TABLE one(x)"}, {2, "DROP TABLE future"}}); });
    // SQLite's own result codes are not negative, so -1 marks an error raised by the migration
    // itself. The message names the stored version, 5, and the highest one in the list, 2.
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.message, "database schema v5 is newer than this app understands (v2)");
    EXPECT_EQ(error.sql, "");
    EXPECT_EQ(db.userVersion(), 5);
    // The one remaining entry is "future": neither was table "one" created nor the DROP carried
    // out, so the check comes before the first step.
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM sqlite_master"), 1);

    SQLiteDB fresh(":memory:");
    fresh.migrate({});  // nothing to do on an empty list
    EXPECT_EQ(fresh.userVersion(), 0);
}

// ---- recovering open ----

TEST(SQLiteDBRecovering, DamagedFilesAreMovedAsideAndRebuilt) {
    TimeZone zone("UTC-2");  // two hours east: the stamp is local time, not UTC
    // In a POSIX zone string the sign counts westward, so "UTC-2" is two hours ahead: 12:34:56 UTC
    // is 14:34:56 local time, which gives the stamp below.
    const auto now = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + 12h + 34min + 56s;
    const std::string stamp = "20240301-143456";

    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
    };
    const Case cases[] = {
        {"plain text", [](const std::string& path) { writeFile(path, "not a database at all\n"); }},
        {"truncated database",
         [](const std::string& path) {
             makeDatabase(path, 200);
             // 3000 bytes is less than one page at SQLite's default size of 4096, so the header is
             // still there but the content it describes is cut off.
             fs::resize_file(path, 3000);
         }},
        {"damaged header",
         [](const std::string& path) {
             makeDatabase(path, 20);
             std::string bytes = readFile(path);
             // The header keeps the page size in two bytes at offset 16, high byte first, and it
             // must be a power of two of at least 512. The explicit length 2 is needed because the
             // literal begins with a NUL.
             bytes.replace(16, 2, "\x00\x03", 2);  // page size 3 is impossible
             writeFile(path, bytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string path = dir / "cards.sqlite";
        c.damage(path);
        // Written after the damage, because closing the database in makeDatabase would remove
        // these two files again. A fresh database that took them over could read a log that is not
        // its own.
        writeFile(path + "-wal", "stray log");
        writeFile(path + "-shm", "stray index");
        const std::string original = readFile(path);

        // The plain constructor has to refuse the file and report it as damaged. It must also
        // leave the bytes alone, since the backup is compared with `original` further down.
        const auto openError = catchSQLiteError([&] { SQLiteDB db(path); });
        EXPECT_TRUE(openError.meansDamagedFile()) << openError.description();
        EXPECT_EQ(openError.message.empty(), false);

        const auto recovered = SQLiteDB::openRecovering(path, now);
        const std::string backup = path + ".corrupt-" + stamp;
        ASSERT_EQ(recovered.movedAside, backup);
        EXPECT_EQ(readFile(backup), original);
        // The fresh database does not inherit the stale log and index.
        EXPECT_NE(readFile(path + "-wal"), "stray log");
        EXPECT_NE(readFile(path + "-shm"), "stray index");

        auto& db = *recovered.db;
        EXPECT_EQ(db.userVersion(), 0);
        EXPECT_EQ(db.scalarInt("SELECT count(*) FROM sqlite_master"), 0);
        ASSERT_EQ(db.query("PRAGMA journal_mode").size(), 1u);
        EXPECT_EQ(db.query("PRAGMA journal_mode")[0].string("journal_mode"), "wal");
        // The rebuilt file starts at version 0, so a normal migration can create the schema from
        // its first step.
        db.migrate({{1, "CREATE TABLE card(id INTEGER PRIMARY KEY)"}});
        EXPECT_EQ(db.userVersion(), 1);
    }
}

TEST(SQLiteDBRecovering, AnEarlierBackupWithTheSameStampIsNotOverwritten) {
    TempFolder dir;
    const std::string path = dir / "delivery.sqlite";
    const auto now = std::chrono::system_clock::now();
    writeFile(path, "first damaged file");
    // The database in the result is a temporary and is closed at the end of this statement; just
    // the backup path is kept. The same `now` goes into both calls, which forces the two stamps to
    // collide.
    const auto first = SQLiteDB::openRecovering(path, now).movedAside;
    // Clears away the fresh database and what may remain of its log, so that the second damaged
    // file stands alone, as the first did.
    fs::remove(path);
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
    writeFile(path, "second damaged file");
    const auto second = SQLiteDB::openRecovering(path, now).movedAside;
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*second, *first + "-2");
    EXPECT_EQ(readFile(*first), "first damaged file");
    EXPECT_EQ(readFile(*second), "second damaged file");
}

TEST(SQLiteDBRecovering, HealthyOrMissingFilesAreOpenedInPlace) {
    TempFolder dir;
    const std::string path = dir / "registry.sqlite";
    auto created = SQLiteDB::openRecovering(path, std::chrono::system_clock::now());
    EXPECT_FALSE(created.movedAside);
    created.db->exec("CREATE TABLE t(x)");
    // Closes the database, so the second open finds a file at rest and not one still in use by
    // this object.
    created.db.reset();

    auto reopened = SQLiteDB::openRecovering(path, std::chrono::system_clock::now());
    EXPECT_FALSE(reopened.movedAside);
    EXPECT_EQ(reopened.db->scalarInt("SELECT count(*) FROM sqlite_master"), 1);
    // Counted while `reopened` still holds the file open, which is why the log and the index are
    // there. A fourth entry would be a backup nobody asked for.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);  // db, -wal, -shm
}

TEST(SQLiteDBRecovering, ALockedDatabaseIsNeverSetAside) {
    TempFolder dir;
    const std::string path = dir / "cards.sqlite";
    makeDatabase(path, 10);

    // Another connection commits rows that stay in its log, then keeps the
    // file locked for itself.
    auto holder = std::make_unique<RawConnection>(path);
    // With automatic checkpoints off, the next insert stays in the -wal file. Losing or replacing
    // that log would lose a committed row.
    holder->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    holder->exec("INSERT INTO item(label) VALUES ('only in the log')");
    // In WAL mode BEGIN EXCLUSIVE still lets others read, so the exclusive locking mode is needed
    // to keep a second connection out altogether.
    holder->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                 "INSERT INTO item(label) VALUES ('uncommitted')");
    const auto logSize = fs::file_size(path + "-wal");
    ASSERT_GT(logSize, 0u);

    const auto started = std::chrono::steady_clock::now();
    const auto error = catchSQLiteError(
        [&] { SQLiteDB::openRecovering(path, std::chrono::system_clock::now()); });
    // The busy timeout is 5000 ms; the bound of 4500 leaves some slack while still ruling out an
    // early failure.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4500ms);  // waited the busy timeout
    EXPECT_EQ(error.code, SQLITE_BUSY);
    EXPECT_EQ(error.sql.empty(), false);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    // A directory walk has no fixed order, so the names are sorted before they are compared with
    // the list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cards.sqlite", "cards.sqlite-shm", "cards.sqlite-wal"}));
    EXPECT_EQ(fs::file_size(path + "-wal"), logSize);

    holder->exec("ROLLBACK");
    holder.reset();
    SQLiteDB db(path);
    // 10 rows from makeDatabase plus the one committed to the log; the uncommitted row is gone
    // with the rollback.
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM item"), 11);
    EXPECT_EQ(db.userVersion(), 4);
}

TEST(SQLiteDBRecovering, PermissionFailuresAreNeverSetAside) {
    TempFolder dir;
    // With a folder open to everyone, "nobody" could rename the unreadable file. That it stays in
    // place is therefore the choice of openRecovering and not the work of the file system.
    fs::permissions(dir.path(), fs::perms::all);  // anyone may rename inside it
    const std::string unreadable = dir / "cards.sqlite";
    makeDatabase(unreadable, 5);
    fs::permissions(unreadable, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir / "locked");
    // Mode 0755: others may list and enter the folder but create nothing in it, neither a database
    // nor the subfolder that the third case needs.
    fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);

    struct Case {
        std::string path;
        std::string expected;
    };
    // 14 is SQLITE_CANTOPEN, and "open" with the path stands where a statement would be. The third
    // case fails earlier, while its folder is being created, and so gives a filesystem error.
    const Case cases[] = {
        {unreadable, "SQLiteError 14 open " + unreadable},
        {dir / "locked/new.sqlite", "SQLiteError 14 open " + (dir / "locked/new.sqlite").string()},
        {dir / "locked/sub/new.sqlite", "filesystem_error"},
    };
    for (const auto& c : cases) {
        const std::string report = runAsNobody([&]() -> std::string {
            try {
                auto opened = SQLiteDB::openRecovering(c.path, std::chrono::system_clock::now());
                return "opened";
            } catch (const SQLiteError& error) {
                return "SQLiteError " + std::to_string(error.code) + " " + error.sql;
            } catch (const fs::filesystem_error&) {
                return "filesystem_error";
            }
        });
        EXPECT_EQ(report, c.expected) << c.path;
    }
    // Nothing was moved or created beside the unreadable file.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cards.sqlite", "locked"}));
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
    // Back in the parent with its own rights, the file opens as usual and still has its five rows.
    SQLiteDB db(unreadable);
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM item"), 5);
}

// ---- concurrency ----

TEST(SQLiteDBConcurrency, ThreadsSharingObjectsAndFilesLoseNoUpdate) {
    TempFolder dir;
    const std::string path = dir / "cards.sqlite";
    auto shared = std::make_shared<SQLiteDB>(path);
    shared->exec("CREATE TABLE counter(n INTEGER); INSERT INTO counter VALUES (0)");
    auto second = std::make_shared<SQLiteDB>(path);  // another connection to the same file

    constexpr int threadsPerObject = 4, rounds = 40;
    // Two kinds of contention meet here: threads sharing one object, and two connections to the
    // same file. A transaction that took its write lock only at the UPDATE could fail with BUSY,
    // since the other connection may have committed after the read.
    auto increment = [](SQLiteDB& db) {
        for (int k = 0; k < rounds; ++k) {
            db.transaction([&] {
                // Read, then write: a lost update shows if writers interleave.
                const auto n = db.scalarInt("SELECT n FROM counter").value();
                std::this_thread::yield();
                db.run("UPDATE counter SET n = ?", {n + 1});
            });
        }
    };
    std::vector<std::future<void>> workers;
    for (int t = 0; t < threadsPerObject; ++t) {
        // launch::async forces a thread of its own; the default policy could put the work off
        // until get() and run the workers one by one. The lambda refers to locals, which stay
        // alive because get() is called on every future below.
        workers.push_back(std::async(std::launch::async, [&] { increment(*shared); }));
        workers.push_back(std::async(std::launch::async, [&] { increment(*second); }));
    }
    for (auto& worker : workers) worker.get();  // rethrows any SQLiteError (BUSY included)
    // 2 objects times 4 threads times 40 rounds makes 320; one lost update would leave the counter
    // lower.
    EXPECT_EQ(shared->scalarInt("SELECT n FROM counter"), 2 * threadsPerObject * rounds);
}

TEST(SQLiteDBConcurrency, OpeningWaitsForABrieflyHeldLock) {
    TempFolder dir;
    const std::string path = dir / "delivery.sqlite";
    makeDatabase(path, 3);
    auto holder = std::make_unique<RawConnection>(path);
    holder->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM item");
    // From here on the holder belongs to this task alone. 400 ms is far below the busy timeout of
    // five seconds, so the open in the main thread should wait and then succeed.
    auto release = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(400ms);
        holder->exec("COMMIT");
        // In exclusive locking mode the COMMIT does not give up the lock; closing the connection
        // does.
        holder.reset();
    });
    SQLiteDB db(path);
    // Waits until the holder is closed and rethrows whatever failed in the task, so an error there
    // is not lost.
    release.get();
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM item"), 0);
}
