#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ferrow {

// The files of a folder, walked once for all its stamping steps: the steps'
// writes into one file share its path. Empty, each write holds a copy.
class FolderPaths {
public:
    FolderPaths() = default;
    explicit FolderPaths(const std::string& folder);
    // `path` as held here, or a copy of its own when this lacks it.
    std::shared_ptr<const std::string> of(std::string path) const;

private:
    std::shared_ptr<const std::vector<std::string>> sorted_;
};

}  // namespace ferrow
