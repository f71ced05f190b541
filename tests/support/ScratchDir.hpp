#pragma once
// A fresh private folder for one test, removed with everything in it when
// the object goes away.

#include <string>

namespace ferrow::testing {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Creates the folder (and its parents) below the scratch folder.
    std::string mkdirs(const std::string& relative) const;
    // Writes a file below the scratch folder, creating its parents.
    std::string write(const std::string& relative, const std::string& content) const;

private:
    std::string path_;
};

// The whole content of a file, or empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace ferrow::testing
