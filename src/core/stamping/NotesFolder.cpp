/*
 * Makes a uniquely named folder, hands out paths in it for exiftool to write to, and reads each
 * list back once. An empty `folder_` means none could be made, and callers then go on without a
 * list.
 */
#include "stamping/NotesFolder.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "metadata/StayOpenExifTool.hpp"

namespace ferrow {

NotesFolder::NotesFolder() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty() || base.front() != '/') base = "/tmp";
    std::string pattern = base + "/ferrow-stamps-XXXXXX";
    // mkdtemp fills in the X's in place, so `pattern` holds the real name only after success.
    if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
}

NotesFolder::~NotesFolder() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

std::optional<std::string> NotesFolder::file(const std::string& name) const {
    if (folder_.empty() || !StayOpenExifTool::passesArgumentFile(folder_)) return std::nullopt;
    const std::string path = folder_ + "/" + name;
    std::error_code ec;
    // Removing a list that does not exist sets no error.
    std::filesystem::remove(path, ec);
    if (ec) return std::nullopt;
    return path;
}

std::set<std::string> NotesFolder::take(const std::optional<std::string>& list) {
    std::set<std::string> names;
    if (!list) return names;
    // The stream closes with this block, before the list is removed.
    if (std::ifstream in(*list); in) {
        for (std::string line; std::getline(in, line);) names.insert(line);
    }
    std::error_code ec;
    std::filesystem::remove(*list, ec);
    return names;
}

}  // namespace ferrow
