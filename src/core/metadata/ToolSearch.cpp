/*
 * Turns a tool's name into the path of a file that can be run. forProcess reads the environment
 * once into a ToolSearch value; find then asks the disk anew on each call, so a tool installed
 * later needs no new search.
 */
#include "metadata/ToolSearch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/ASCII.hpp"

namespace ferrow {

bool ToolSearch::isExecutableFile(const std::string& path) {
    struct stat st {};
    // The X_OK test alone would let a folder through, hence the regular-file test first.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

ToolSearch ToolSearch::forProcess(std::string_view name, std::optional<std::string> appBinDir) {
    ToolSearch search;
    search.appBinDir = std::move(appBinDir);
    // The mere presence of FERROW_HOME counts, even with an empty value. For "exiftool" the
    // variable read is FERROW_EXIFTOOL.
    if (std::getenv("FERROW_HOME") != nullptr) {
        const std::string var = "FERROW_" + ASCII::uppercased(name);
        if (const char* value = std::getenv(var.c_str())) search.sandboxPath = value;
    }
    return search;
}

std::optional<std::string> ToolSearch::find(std::string_view name) const {
    // Tools always run by absolute path: a relative value is passed over.
    if (sandboxPath && !sandboxPath->empty() && sandboxPath->front() == '/' &&
        isExecutableFile(*sandboxPath)) {
        return sandboxPath;
    }
    // A sandbox path that fails its tests does not end the search: the folders are still tried.
    std::vector<std::string> dirs;
    if (appBinDir) dirs.push_back(*appBinDir);
    dirs.insert(dirs.end(), systemDirs.begin(), systemDirs.end());
    for (const std::string& dir : dirs) {
        std::string path = dir;
        if (path.empty() || path.back() != '/') path += '/';
        path += name;
        if (isExecutableFile(path)) return path;
    }
    return std::nullopt;
}

}  // namespace ferrow
