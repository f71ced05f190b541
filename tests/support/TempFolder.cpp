/*
 * Gives tests real files to work on: a folder with a unique name, helpers that fill it, and free
 * functions that write, read and list files anywhere. The folder's helpers build their paths with
 * its operator/, and content goes to disk through writeFile, which makes missing parent folders
 * first. Writing throws on failure, while reading a missing file gives an empty string.
 */
#include "support/TempFolder.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ferrow::test {

TempFolder::TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in this buffer, so path_ is
    // taken from it only afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code, a failed removal is not thrown out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TempFolder::operator/(std::string_view rel) const {
    // Joined as text because the path type's own operator/ would drop the folder when rel is
    // absolute.
    std::string p = path_.string();
    p += '/';
    p += rel;
    return p;
}

fs::path TempFolder::file(std::string_view rel, std::string_view content) const {
    const fs::path p = *this / rel;
    writeFile(p, content);
    return p;
}

fs::path TempFolder::sizedFile(std::string_view rel, std::uint64_t size) const {
    // Truncates an existing file to nothing first, so no old content remains in the resized one.
    const fs::path p = file(rel);
    fs::resize_file(p, size);
    return p;
}

fs::path TempFolder::folder(std::string_view rel) const {
    const fs::path p = *this / rel;
    fs::create_directories(p);
    return p;
}

fs::path TempFolder::link(std::string_view rel, const fs::path& target) const {
    const fs::path p = *this / rel;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
    return p;
}

void writeFile(const fs::path& file, std::string_view bytes) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string());
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Checked after the close, so the descriptor is released before the throw.
    if (left > 0) throw std::runtime_error("cannot write " + file.string());
}

void writeExecutable(const fs::path& file, std::string_view text) {
    fs::path temporary = file;
    temporary += ".tmp";
    writeFile(temporary, text);
    // The mode is set before the rename, so the script never appears at its final path without
    // being executable.
    fs::permissions(temporary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::rename(temporary, file);
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> contentsBelow(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // is_regular_file follows links, so the second test is what keeps linked files out.
        if (it->is_regular_file() && !it->is_symlink()) out[fs::relative(it->path(), root).string()] = readFile(it->path());
    }
    return out;
}

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    // Unlike the two recursive listings, this throws when the folder is missing.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // On an error the iterator becomes the end iterator, which ends the loop with the files found
    // so far, in no particular order.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), folder).string());
    }
    return files;
}

}  // namespace ferrow::test
