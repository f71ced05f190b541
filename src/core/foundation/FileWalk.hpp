#pragma once
// The one walker every part of the system lists card and cache files with,
// so that all of them see the same files in the same order: sorted by path
// parts, each part compared in Unicode code-point order.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

// Python's path-library rules for a file name's suffix and stem.
namespace PyPath {

// From the last "." to the end; empty when the name has no dot, or its last
// dot is the first or the last character (".Trashes", "clip.").
std::string suffix(std::string_view name);
// The name without its suffix (the whole name when the suffix is empty).
std::string stem(std::string_view name);

}  // namespace PyPath

// One regular file found below a root folder.
struct WalkedFile {
    std::vector<std::string> parts;  // components below the root, file name last
    std::uint64_t size = 0;          // bytes
    std::string root;                // the root folder as passed, no trailing slash
    std::int64_t modified = 0;       // modification time as the walk saw it, seconds; no part of equality

    std::string relativePath() const;  // parts joined with "/"
    std::string path() const;          // root + "/" + relativePath
    std::string parentKey() const;     // all parts but the last, joined with "/"
    std::string name() const;          // the last part, or empty
    std::string suffix() const { return PyPath::suffix(name()); }
    std::string stem() const { return PyPath::stem(name()); }
    std::string url() const;           // "file://" + percent-encoded path

    bool operator==(const WalkedFile& o) const { return parts == o.parts && size == o.size && root == o.root; }
};

namespace FileWalk {

// One entry of a folder, its own kind: a symbolic link is never followed, so
// it is neither a folder nor a file here.
struct FolderEntry {
    std::string name;
    bool isDir = false;
    bool isFile = false;
    bool isLink = false;

    bool operator==(const FolderEntry&) const = default;
};

// Every regular file below `root`, recursively, in path order. Symbolic links
// are never followed, whatever they point at, and are left out like devices,
// pipes and sockets. What cannot be read is left out silently. The root
// itself is taken as given, even through a link.
std::vector<WalkedFile> regularFiles(const std::string& root);

// The symbolic links below `root` (not followed), as paths relative to it,
// in code-point order: what regularFiles leaves out as links.
std::vector<std::string> linksBelow(const std::string& root);

// regularFiles and linksBelow of one walk.
struct Tree {
    std::vector<WalkedFile> files;
    std::vector<std::string> links;
};
Tree tree(const std::string& root);

// The entries of one folder (not recursive), sorted by name in code-point
// order. An unreadable folder gives an empty list.
std::vector<FolderEntry> children(const std::string& folder);

// True when an entry stands at `path`: a link counts, even a broken one.
bool entryExists(const std::string& path);

// True when `a` comes before `b` in path order: part by part, the first
// differing part decides by code-point order; a prefix comes first.
bool pathLess(const std::vector<std::string>& a, const std::vector<std::string>& b);

std::vector<WalkedFile> sortedByPath(std::vector<WalkedFile> files);

}  // namespace FileWalk

}  // namespace ferrow

template <>
struct std::hash<ferrow::WalkedFile> {
    std::size_t operator()(const ferrow::WalkedFile& f) const noexcept;
};
