/*
 * Lists a folder's regular files and compares such a list with a copy of the folder, matching
 * files by relative path. notIn walks the copy to find extra files, while missingFrom and
 * bytesToCopy look up each listed path in it. Nothing is cached, so every call reads the disk
 * again.
 */
#include "engine/shared/CardFiles.hpp"

#include <sys/stat.h>

#include <optional>

#include "foundation/FileWalk.hpp"

namespace ferrow::CardFiles {

namespace {

namespace fs = std::filesystem;

std::optional<File> plainFile(const fs::path& path, std::string rel) {
    struct stat st {};
    // lstat looks at a link itself, not its target, so links are rejected. Any lstat failure, not
    // just a missing file, also counts as no file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return File{std::move(rel), static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime)};
}

}  // namespace

std::vector<File> walk(const fs::path& dcim) { return walk(FileWalk::regularFiles(dcim.string())); }

std::vector<File> walk(const std::vector<WalkedFile>& walked) {
    // The walk saw each of them a regular file, without following links.
    std::vector<File> files;
    files.reserve(walked.size());
    for (const WalkedFile& f : walked) files.push_back(File{f.relativePath(), f.size, f.modified});
    return files;
}

bool isPlainFile(const fs::path& path) { return plainFile(path, {}).has_value(); }

std::vector<std::string> notIn(const fs::path& copy, const std::vector<File>& files) {
    std::set<std::string> known;
    for (const File& f : files) known.insert(f.rel);
    std::vector<std::string> extra;
    for (const File& f : walk(copy))
        if (!known.count(f.rel)) extra.push_back(f.rel);
    return extra;
}

std::vector<std::string> missingFrom(const fs::path& copy, const std::vector<File>& files,
                                     const std::set<std::string>& excluded) {
    std::vector<std::string> missing;
    for (const File& f : files)
        if (!excluded.count(f.rel) && !isPlainFile(copy / f.rel)) missing.push_back(f.rel);
    return missing;
}

std::uint64_t bytesToCopy(const fs::path& copy, const std::vector<File>& files, const std::set<std::string>& excluded) {
    std::uint64_t total = 0;
    for (const File& f : files) {
        if (excluded.count(f.rel)) continue;
        const auto there = plainFile(copy / f.rel, f.rel);
        // A file that differs counts in full: 40 bytes present of a 100-byte file add 100, not 60.
        // Times compare in whole seconds.
        if (!there || there->size != f.size || there->mtime != f.mtime) total += f.size;
    }
    return total;
}

}  // namespace ferrow::CardFiles
