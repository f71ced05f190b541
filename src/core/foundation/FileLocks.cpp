#include "foundation/FileLocks.hpp"

#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace ferrow::FileLocks {

namespace {

struct Table {
    std::mutex guard;
    std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
};

// Never destroyed: a lock may still be taken by a thread that outlives
// static destruction at exit.
Table& table() {
    static Table* t = new Table;
    return *t;
}

}  // namespace

std::string standardizedPath(const fs::path& file) {
    std::error_code ec;
    fs::path abs = file.is_absolute() ? file : fs::absolute(file, ec);
    if (ec) abs = file;
    std::string s = abs.lexically_normal().string();
    // "//a" and "/a" name the same file.
    while (s.size() > 1 && s[0] == '/' && s[1] == '/') s.erase(0, 1);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::recursive_mutex& lock(const fs::path& file) {
    const std::string key = standardizedPath(file);
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.guard);
    auto& slot = t.locks[key];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    return *slot;
}

}  // namespace ferrow::FileLocks
