#include "platform/VolumesRoot.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "foundation/PathText.hpp"

namespace ferrow::VolumesRoot {

namespace {

std::mutex& overrideLock() {
    static std::mutex m;
    return m;
}

std::optional<std::string>& overrideValue() {
    static std::optional<std::string> v;
    return v;
}

std::string currentUserName() {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
        result->pw_name && *result->pw_name) {
        return result->pw_name;
    }
    if (const char* u = std::getenv("USER"); u && *u) return u;
    return "root";
}

bool isDirectory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string platformDefault() {
#if defined(__APPLE__)
    return "/Volumes";
#else
    const std::string user = currentUserName();
    const std::string runMedia = "/run/media/" + user;
    if (isDirectory(runMedia)) return runMedia;
    return "/media/" + user;
#endif
}

std::string path() {
    {
        std::lock_guard<std::mutex> g(overrideLock());
        if (overrideValue()) return *overrideValue();
    }
    return platformDefault();
}

bool contains(const std::string& mountPoint) {
    const std::string root = path();
    const std::string prefix = root == "/" ? root : root + "/";
    return mountPoint.size() > prefix.size() && mountPoint.compare(0, prefix.size(), prefix) == 0;
}

void setOverride(std::optional<std::string> root) {
    std::lock_guard<std::mutex> g(overrideLock());
    if (root) {
        overrideValue() = PathText::withoutTrailingSlash(*root);
    } else {
        overrideValue().reset();
    }
}

ScopedOverride::ScopedOverride(std::string root) {
    std::lock_guard<std::mutex> g(overrideLock());
    previous_ = overrideValue();
    overrideValue() = PathText::withoutTrailingSlash(std::move(root));
}

ScopedOverride::~ScopedOverride() {
    std::lock_guard<std::mutex> g(overrideLock());
    overrideValue() = previous_;
}

}  // namespace ferrow::VolumesRoot
