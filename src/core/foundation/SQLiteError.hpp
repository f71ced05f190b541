#pragma once
// The one error type of the SQLite layer. Every SQLiteDB operation that talks
// to SQLite fails with it, so database owners in other subsystems catch only
// this (and the file-system error of a folder that cannot be created).

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ferrow {

class SQLiteError : public std::runtime_error {
public:
    // Code of the schema-version refusal; every other error carries SQLite's
    // result code.
    static constexpr std::int32_t schemaTooNew = -1;

    SQLiteError(std::int32_t code, std::string message, std::string sql);

    std::int32_t code;
    std::string message;
    // The statement concerned, "open " + path for an open failure, or empty.
    std::string sql;

    // "SQLite error <code>: <message>", then " [<first 120 characters of sql>]"
    // when there is a statement. Same text as what().
    std::string description() const;

    // True when SQLite says the file is not a database or is damaged: the
    // only failures for which a database file may be set aside.
    bool meansDamagedFile() const;
};

}  // namespace ferrow
