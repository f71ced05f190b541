/*
 * Makes a uniquely named folder under TMPDIR, or /tmp when that is unset or empty, and deletes it
 * with the object. The helpers take paths relative to it and return the full path.
 */
#include "support/ScratchDir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace ferrow::testing {

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    std::string pattern = base + "/ferrow-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::mkdirs(const std::string& relative) const {
    std::string p = *this / relative;
    std::filesystem::create_directories(p);
    return p;
}

std::string ScratchDir::write(const std::string& relative, const std::string& content) const {
    std::string p = *this / relative;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // An existing file is replaced; binary mode leaves the bytes as given.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return p;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A caller cannot tell an unreadable file from an empty one.
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace ferrow::testing
