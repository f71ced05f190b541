#pragma once
// A throw-away folder for tests that need real files: unique per instance
// (safe under parallel runs), removed with everything in it on destruction.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ferrow::test {

class FileTree {
public:
    FileTree() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-test-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~FileTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    FileTree(const FileTree&) = delete;
    FileTree& operator=(const FileTree&) = delete;

    const std::string& root() const { return root_; }
    std::string operator/(const std::string& rel) const { return root_ + "/" + rel; }

    // Writes `content` to root/rel, creating its folders.
    std::string file(const std::string& rel, const std::string& content = {}) const {
        const std::string p = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + p);
        const bool ok = content.empty() || ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        ::close(fd);
        if (!ok) throw std::runtime_error("cannot write " + p);
        return p;
    }

    // A file of `size` bytes without writing them (sparse).
    std::string sizedFile(const std::string& rel, std::uint64_t size) const {
        const std::string p = file(rel);
        std::filesystem::resize_file(p, size);
        return p;
    }

    std::string folder(const std::string& rel) const {
        const std::string p = *this / rel;
        std::filesystem::create_directories(p);
        return p;
    }

    // A symbolic link at root/rel whose content is `target`, as given.
    std::string link(const std::string& rel, const std::string& target) const {
        const std::string p = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::filesystem::create_symlink(target, p);
        return p;
    }

private:
    std::string root_;
};

}  // namespace ferrow::test
