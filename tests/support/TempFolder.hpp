#pragma once
// A throw-away folder for tests that need real files: a fresh folder under
// $TMPDIR (or /tmp), unique per instance so tests may run in parallel, and
// removed with everything in it when the object goes away.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() + "/" + rel, as text: a name starting with "/" stays below the folder.
    std::filesystem::path operator/(std::string_view rel) const;

    // Writes `content` to path()/rel, creating its folders.
    std::filesystem::path file(std::string_view rel, std::string_view content = {}) const;
    // A file of `size` bytes without writing them (sparse).
    std::filesystem::path sizedFile(std::string_view rel, std::uint64_t size) const;
    // Creates the folder path()/rel and its parents.
    std::filesystem::path folder(std::string_view rel) const;
    // A symbolic link at path()/rel whose content is `target`, as given.
    std::filesystem::path link(std::string_view rel, const std::filesystem::path& target) const;

private:
    std::filesystem::path path_;
};

// Writes bytes to a file (created or truncated, its folders made) through a
// close-on-exec descriptor, so a child forked meanwhile by another thread
// never holds it open; throws when it cannot.
void writeFile(const std::filesystem::path& file, std::string_view bytes);
// An executable script (mode 0755), written as writeFile does beside its
// place and then renamed there: a tool in use is replaced whole, and no
// thread's child keeps it open for writing ("text file busy").
void writeExecutable(const std::filesystem::path& file, std::string_view text);
// The whole content of a file, or empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);
// The names in a folder, sorted.
std::vector<std::string> folderNames(const std::filesystem::path& folder);
// Every regular file below a folder, as paths relative to it; empty when the
// folder is missing.
std::vector<std::string> filesBelow(const std::filesystem::path& folder);
// Relative path → content of every regular file below a folder, links not
// followed, names as bytes; empty when the folder is missing.
std::map<std::string, std::string> contentsBelow(const std::filesystem::path& folder);

}  // namespace ferrow::test
