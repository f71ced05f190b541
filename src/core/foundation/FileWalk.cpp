/*
 * Lists the entries of folders and puts them in a fixed order. regularFiles and tree open the root
 * and hand the descriptor to walkFolder, which recurses depth first, keeps the current position in
 * one shared parts vector and appends to the caller's lists; sorting happens once, after the walk.
 * children lists a single folder through the same readNames. WalkedFile stores only root and parts
 * and builds its paths and URL from them on demand.
 */
#include "foundation/FileWalk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/PathText.hpp"
#include "foundation/UnicodeText.hpp"

namespace ferrow {

namespace PyPath {

namespace {
// Position of the suffix's dot, or npos when the name has no suffix.
std::size_t suffixStart(std::string_view name) {
    // Only the last dot counts: "a.tar.gz" gives 5, so the suffix is ".gz" and the stem "a.tar".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::string_view::npos;
    return dot;
}
}  // namespace

std::string suffix(std::string_view name) {
    const std::size_t dot = suffixStart(name);
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::string stem(std::string_view name) {
    const std::size_t dot = suffixStart(name);
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

}  // namespace PyPath

namespace {

// count may be smaller than the number of parts, which is how parentKey leaves off the file name.
// It must not be larger, since parts is indexed unchecked.
std::string joinParts(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// Reads the names of an open directory stream, "." and ".." left out.
std::vector<std::string> readNames(DIR* dir) {
    std::vector<std::string> names;
    // A null entry means the end or a read error; either way the names gathered so far are the
    // result.
    while (dirent* entry = readdir(dir)) {
        const char* n = entry->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        // Copied, because a later readdir may overwrite the entry.
        names.emplace_back(n);
    }
    return names;
}

// Walks the folder open at `fd` (taking ownership of it). The descriptor of
// each folder stays open while its subfolders are walked, so every subfolder
// is opened relative to its parent and never through a symbolic link.
void walkFolder(int fd, std::vector<std::string>& parts, const std::string& root, std::vector<WalkedFile>& out,
                std::vector<std::string>* links) {
    // On success the stream owns fd and closedir closes it; only after a failure must it be closed
    // by hand.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    const int dfd = dirfd(dir);
    for (std::string& name : readNames(dir)) {
        struct stat st {};
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The entry may have been replaced since fstatat looked at it. If it is now a link or
            // no folder, the flags make the open fail and it is skipped.
            const int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            // The whole recursion shares parts, so this push needs its pop before the next entry
            // is handled.
            parts.push_back(std::move(name));
            walkFolder(sub, parts, root, out, links);
            parts.pop_back();
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // Never followed: a link on a card may point anywhere.
            if (links) {
                // A copy, so that the shared parts stay unchanged for the entries that follow.
                std::vector<std::string> linkParts = parts;
                linkParts.push_back(name);
                links->push_back(joinParts(linkParts, linkParts.size()));
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;  // device, pipe, socket
        WalkedFile file;
        file.parts = parts;
        file.parts.push_back(std::move(name));
        file.size = static_cast<std::uint64_t>(st.st_size);
        file.root = root;
        file.modified = static_cast<std::int64_t>(st.st_mtime);
        out.push_back(std::move(file));
    }
    closedir(dir);
}

bool isPathChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the zero that ends its list, hence the test against 0. "%", "?" and "#"
    // are not listed and so get encoded, as do the bytes of non-ASCII characters.
    return std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr && c != 0;
}

}  // namespace

std::string WalkedFile::relativePath() const { return joinParts(parts, parts.size()); }

std::string WalkedFile::path() const {
    std::string out = root;
    // A root of "/" already ends in a slash: with "a/b" it gives "/a/b", not "//a/b".
    if (out.empty() || out.back() != '/') out += '/';
    out += relativePath();
    return out;
}

std::string WalkedFile::parentKey() const { return parts.empty() ? std::string() : joinParts(parts, parts.size() - 1); }

std::string WalkedFile::name() const { return parts.empty() ? std::string() : parts.back(); }

std::string WalkedFile::url() const {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Encodes byte by byte, so a space becomes %20 and a UTF-8 "é" becomes %C3%A9. The bytes must
    // be unsigned: a negative char would index outside hex.
    for (unsigned char c : path()) {
        if (isPathChar(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

namespace FileWalk {

bool pathLess(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Comparing parts differs from comparing joined paths: "a/b" comes before "a-b" here because
    // "a" is a prefix of "a-b", although "-" sorts before "/".
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const std::string& x, const std::string& y) { return UnicodeText::lessThan(x, y); });
}

std::vector<WalkedFile> sortedByPath(std::vector<WalkedFile> files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const WalkedFile& a, const WalkedFile& b) { return pathLess(a.parts, b.parts); });
    return files;
}

bool entryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<WalkedFile> regularFiles(const std::string& root) {
    std::vector<WalkedFile> out;
    const std::string base = PathText::withoutTrailingSlash(root);
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A root that cannot be opened gives the same empty list as an empty folder.
    if (fd < 0) return out;
    std::vector<std::string> parts;
    walkFolder(fd, parts, base, out, nullptr);
    return sortedByPath(std::move(out));
}

// Costs a full walk, files included; a caller that needs both lists gets them from one call to
// tree.
std::vector<std::string> linksBelow(const std::string& root) { return tree(root).links; }

Tree tree(const std::string& root) {
    Tree out;
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    std::vector<std::string> parts;
    walkFolder(fd, parts, PathText::withoutTrailingSlash(root), out.files, &out.links);
    out.files = sortedByPath(std::move(out.files));
    // Links are compared as whole joined strings, so here "a-b" comes before "a/b", the reverse of
    // the file order.
    std::sort(out.links.begin(), out.links.end(),
              [](const std::string& a, const std::string& b) { return UnicodeText::lessThan(a, b); });
    return out;
}

std::vector<FolderEntry> children(const std::string& folder) {
    std::vector<FolderEntry> out;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return out;
    const int dfd = dirfd(dir);
    for (std::string& name : readNames(dir)) {
        struct stat st {};
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // An entry of another kind, such as a pipe, is listed with all three flags false.
        out.push_back({std::move(name), S_ISDIR(st.st_mode), S_ISREG(st.st_mode), S_ISLNK(st.st_mode)});
    }
    closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return UnicodeText::lessThan(a.name, b.name); });
    return out;
}

}  // namespace FileWalk

}  // namespace ferrow

// Covers the same fields as operator==. modified must stay out: equal files with different times
// would otherwise hash differently and break unordered containers.
std::size_t std::hash<ferrow::WalkedFile>::operator()(const ferrow::WalkedFile& f) const noexcept {
    std::size_t h = std::hash<std::string>{}(f.root);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::uint64_t>{}(f.size));
    mix(f.parts.size());
    for (const std::string& p : f.parts) mix(std::hash<std::string>{}(p));
    return h;
}
