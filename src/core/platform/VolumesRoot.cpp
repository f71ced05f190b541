/*
 * Works out the volumes roots afresh on each call, from a process-wide override or else from the
 * platform. The override sits behind one mutex, which readers hold just long enough to copy it, so
 * the folder checks run unlocked. Setters strip a trailing slash, and the prefix test relies on
 * that.
 */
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

// Touch this only with overrideLock held; the mutex is not recursive, so don't call roots() or
// path() meanwhile.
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
        // pw_name points into buf, so it is copied into the returned string before buf goes away.
        return result->pw_name;
    }
    if (const char* u = std::getenv("USER"); u && *u) return u;
    return "root";
}

bool isDirectory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> platformRoots() {
#if defined(__APPLE__)
    return {"/Volumes"};
#else
    return linuxRoots("", currentUserName());
#endif
}

}  // namespace

std::vector<std::string> linuxRoots(const std::string& base, const std::string& user) {
    const std::string b = PathText::withoutTrailingSlash(base);
    // A base of "/" becomes an empty prefix, so the result starts "/run/media/", not
    // "//run/media/".
    const std::string prefix = b == "/" ? "" : b;
    return {prefix + "/run/media/" + user, prefix + "/media/" + user};
}

std::vector<std::string> roots() {
    {
        std::lock_guard<std::mutex> g(overrideLock());
        if (overrideValue()) return {*overrideValue()};
    }
    return platformRoots();
}

std::string platformDefault() {
    const std::vector<std::string> all = platformRoots();
    for (const std::string& root : all) {
        if (isDirectory(root)) return root;
    }
    return all.back();
}

std::string path() {
    {
        std::lock_guard<std::mutex> g(overrideLock());
        if (overrideValue()) return *overrideValue();
    }
    return platformDefault();
}

bool contains(const std::string& mountPoint) {
    for (const std::string& root : roots()) {
        // The added slash keeps siblings out: for root "/Volumes", "/Volumes/CARD" matches, while
        // "/Volumes2/CARD" and "/Volumes/" do not. The comparison is purely textual.
        const std::string prefix = root == "/" ? root : root + "/";
        if (mountPoint.size() > prefix.size() && mountPoint.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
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

// Puts back the value saved at construction, even if setOverride ran since, so nested scopes must
// end in reverse order.
ScopedOverride::~ScopedOverride() {
    std::lock_guard<std::mutex> g(overrideLock());
    overrideValue() = previous_;
}

}  // namespace ferrow::VolumesRoot
