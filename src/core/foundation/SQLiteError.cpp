/*
 * Builds the text of a SQLite failure once, when the error is constructed, and tells damaged-file
 * codes from the rest. The statement is shortened only in that text; the sql field keeps it whole.
 */
#include "foundation/SQLiteError.hpp"

#include <sqlite3.h>

#include <utility>

namespace ferrow {

namespace {

// The first `count` code points of a UTF-8 text, never cutting a sequence.
std::string leadingCharacters(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) {  // not a continuation byte: a new character starts
            if (seen == count) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

std::string describe(std::int32_t code, const std::string& message, const std::string& sql) {
    std::string out = "SQLite error " + std::to_string(code) + ": " + message;
    if (!sql.empty()) out += " [" + leadingCharacters(sql, 120) + "]";
    return out;
}

}  // namespace

// The base class is initialised first, so describe still reads message_ and sql_ before the moves
// below empty them.
SQLiteError::SQLiteError(std::int32_t code_, std::string message_, std::string sql_)
    : std::runtime_error(describe(code_, message_, sql_)),
      code(code_),
      message(std::move(message_)),
      sql(std::move(sql_)) {}

std::string SQLiteError::description() const { return what(); }

bool SQLiteError::meansDamagedFile() const {
    // The low byte is the primary code: the extended code 267 & 0xFF gives 11, SQLITE_CORRUPT.
    const int primary = code & 0xFF;
    return code >= 0 && (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT);
}

}  // namespace ferrow
