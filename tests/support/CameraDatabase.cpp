/*
 * Makes a SQLite file by opening it, running all the statements in one call and closing it before
 * the result is judged.
 */
#include "support/CameraDatabase.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace ferrow::test {

void makeSQLiteFile(const std::filesystem::path& file, const std::string& sql) {
    std::filesystem::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, so it is closed here too.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string());
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(message);
}

}  // namespace ferrow::test
