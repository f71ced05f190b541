#pragma once
// SQLite files as cameras leave them on a card (rollback journal, closed
// cleanly), made at test time.

#include <filesystem>
#include <string>

namespace ferrow::test {

// Creates the file and its folders and runs the statements on it; throws
// with SQLite's message when one fails.
void makeSQLiteFile(const std::filesystem::path& file, const std::string& sql);

}  // namespace ferrow::test
