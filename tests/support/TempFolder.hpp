#pragma once
// A fresh folder under the system temporary folder, removed with its
// contents when the object goes away. Unique per test process and call, so
// tests may run in parallel.

#include <filesystem>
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
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Small file helpers for tests.
void writeFile(const std::filesystem::path& file, std::string_view bytes);
std::string readFile(const std::filesystem::path& file);
// The names in a folder, sorted.
std::vector<std::string> folderNames(const std::filesystem::path& folder);

}  // namespace ferrow::test
