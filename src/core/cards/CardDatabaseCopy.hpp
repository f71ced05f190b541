#pragma once
// A database found on a card, read through a private copy: the file on the
// card is only ever read as bytes, never opened by SQLite, so nothing can be
// written to the card (no journal, no WAL, no lock file). The copy is opened
// read-only, in defensive mode and without trusting its schema, since its
// contents come from whatever wrote the card. The copy is removed when the
// object goes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace ferrow {

class CardDatabaseCopy {
public:
    // copy: the file could not be read; inUse: a journal or write-ahead log
    // beside it holds a write in progress or cut off, so the file alone is
    // no consistent picture; open: SQLite cannot read the copy.
    enum class Failure { copy, inUse, open };

    // Copies `file` (a symbolic link is not followed) into the system's
    // temporary folder as a new file readable by this user only, named
    // `prefix` + random part + ".db", and opens it.
    static CardDatabaseCopy open(const std::string& file, const std::string& prefix);

    CardDatabaseCopy(CardDatabaseCopy&&) noexcept;
    CardDatabaseCopy& operator=(CardDatabaseCopy&&) noexcept;
    CardDatabaseCopy(const CardDatabaseCopy&) = delete;
    CardDatabaseCopy& operator=(const CardDatabaseCopy&) = delete;
    ~CardDatabaseCopy();

    // Why the copy could not be read; none when it is open.
    std::optional<Failure> failure() const { return failure_; }
    // The private copy's path while it exists.
    const std::string& copyPath() const { return copy_; }

    // Every row of one statement, each as the texts of its columns (NULL as
    // ""). A statement that fails to prepare, or a closed copy, gives no
    // rows; a step that fails ends the rows there.
    std::vector<std::vector<std::string>> rows(const std::string& sql) const;

    // A name written into SQL as an identifier: in double quotes, embedded
    // quotes doubled.
    static std::string quoted(const std::string& identifier);

private:
    CardDatabaseCopy() = default;
    void release();

    sqlite3* db_ = nullptr;
    std::string copy_;
    std::optional<Failure> failure_;
};

}  // namespace ferrow
