/*
 * Reads a database through a temporary copy of its bytes. open() first looks for logs beside the
 * file, then has privateCopy duplicate it, opens the duplicate with SQLite and probes it; the
 * object returned holds either an open handle or a failure. That object owns both the handle and
 * the temporary file, and release() gives them up on destruction or before a move assignment.
 * rows() works on the handle alone.
 */
#include "cards/CardDatabaseCopy.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/SafeWrite.hpp"

namespace ferrow {

namespace {

namespace fs = std::filesystem;

// Copies the regular file at `from` into a new private file; its path, or
// none when either side fails (the partial copy is removed).
std::optional<std::string> privateCopy(const std::string& from, const std::string& prefix) {
    // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps the open from waiting if
    // the path is a FIFO without a writer.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return std::nullopt;
    struct stat st {};
    // Asks the descriptor, not the path, so the file checked is the one read below even if the
    // path is replaced meanwhile.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return std::nullopt;
    }
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string name = (dir / (prefix + "XXXXXX.db")).string();
    // The 3 is the length of ".db", which must stay behind the six X. They are replaced inside
    // name, so name is the real path from here on.
    const int out = ::mkostemps(name.data(), 3, O_CLOEXEC);  // mode 0600, created exclusively
    if (out < 0) {
        ::close(in);
        return std::nullopt;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        // A read interrupted by a signal is repeated. Zero is the end of the file and leaves ok
        // true; any other error ends the loop as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!SafeWrite::writeAll(out, std::string_view(buffer, static_cast<std::size_t>(n)))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // close can still report a write error, so its result decides too whether the copy is whole.
    if (::close(out) != 0) ok = false;
    if (!ok) {
        ::unlink(name.c_str());
        return std::nullopt;
    }
    return name;
}

}  // namespace

CardDatabaseCopy CardDatabaseCopy::open(const std::string& file, const std::string& prefix) {
    CardDatabaseCopy c;
    // Only a log with content stops the opening; an empty one holds no pending write.
    for (const char* log : {"-journal", "-wal"}) {
        struct stat st {};
        if (::lstat((file + log).c_str(), &st) == 0 && st.st_size > 0) {
            c.failure_ = Failure::inUse;
            return c;
        }
    }
    const std::optional<std::string> copy = privateCopy(file, prefix);
    if (!copy) {
        c.failure_ = Failure::copy;
        return c;
    }
    // Stored before SQLite is involved, so that on each later failure the destructor still removes
    // the file.
    c.copy_ = *copy;
    // Nothing else touches the private copy: opened as immutable, SQLite
    // takes no locks and needs no journal or shared-memory file beside it,
    // so a copy of a database in WAL mode reads too.
    std::string uri = "file:";
    // In a URI "?" and "#" would end the path and "%" would start an escape, so these are
    // percent-encoded: "a#b" becomes "a%23b".
    for (char ch : c.copy_) {
        if (ch == '%' || ch == '?' || ch == '#') {
            static const char* hex = "0123456789ABCDEF";
            uri += '%';
            uri += hex[(static_cast<unsigned char>(ch) >> 4) & 0xF];
            uri += hex[static_cast<unsigned char>(ch) & 0xF];
        } else {
            uri += ch;
        }
    }
    uri += "?immutable=1";
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
    // Both start at the opposite of the wanted value. SQLite writes the resulting setting back, so
    // a call that has no effect is caught by the check below.
    int defensive = 0, trusted = 1;
    if (rc == SQLITE_OK) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted);
        sqlite3_busy_timeout(db, 0);
    }
    // Opening reads nothing yet: a file that is not a database shows at its
    // first read of the schema.
    bool readable = false;
    if (rc == SQLITE_OK) {
        sqlite3_stmt* probe = nullptr;
        readable = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr) == SQLITE_OK &&
                   sqlite3_step(probe) == SQLITE_ROW;
        sqlite3_finalize(probe);
    }
    // SQLite can hand out a handle even when opening fails, so it is closed here too; closing null
    // does nothing.
    if (rc != SQLITE_OK || defensive != 1 || trusted != 0 || !readable) {
        sqlite3_close(db);
        c.failure_ = Failure::open;
        return c;
    }
    c.db_ = db;
    return c;
}

// The source is left without handle and path, so only one object closes the database and deletes
// the file.
CardDatabaseCopy::CardDatabaseCopy(CardDatabaseCopy&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), copy_(std::exchange(other.copy_, {})), failure_(other.failure_) {}

CardDatabaseCopy& CardDatabaseCopy::operator=(CardDatabaseCopy&& other) noexcept {
    // Without this check, assigning an object to itself would close its database and delete its
    // copy.
    if (this != &other) {
        release();
        db_ = std::exchange(other.db_, nullptr);
        copy_ = std::exchange(other.copy_, {});
        failure_ = other.failure_;
    }
    return *this;
}

CardDatabaseCopy::~CardDatabaseCopy() { release(); }

// Closes the database before removing its file, and resets both members so that a second call does
// nothing.
void CardDatabaseCopy::release() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    if (!copy_.empty()) ::unlink(copy_.c_str());
    copy_.clear();
}

std::vector<std::vector<std::string>> CardDatabaseCopy::rows(const std::string& sql) const {
    std::vector<std::vector<std::string>> out;
    if (!db_) return out;
    sqlite3_stmt* stmt = nullptr;
    // SQL that is empty or only a comment prepares successfully but yields a null statement, hence
    // the second test.
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const int n = sqlite3_column_count(stmt);
        std::vector<std::string> row;
        row.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            // The text is fetched first because that may convert the value; the byte count then
            // belongs to the converted text. Using the count also keeps embedded zero bytes.
            const unsigned char* text = sqlite3_column_text(stmt, i);
            const int bytes = sqlite3_column_bytes(stmt, i);
            row.emplace_back(text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes))
                                  : std::string());
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
}

std::string CardDatabaseCopy::quoted(const std::string& identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        // For example, a"b comes out as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace ferrow
