/*
 * Finds command-line tools in four fixed system folders, without consulting PATH, and keeps the
 * result for the whole process.
 */
#include "platform/SystemTools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace ferrow {

std::string SystemTools::find(std::string_view name) {
    static constexpr std::array<std::string_view, 4> dirs = {"/usr/bin", "/usr/sbin", "/bin", "/sbin"};
    // A slash could lead out of the fixed folders, as "../local/bin/x" would.
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    for (auto dir : dirs) {
        std::string candidate = std::string(dir) + "/" + std::string(name);
        struct stat st {};
        // stat follows links, so a link to an executable regular file is accepted, while a folder
        // is not.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

SystemTools SystemTools::discover() {
    SystemTools t;
    t.espeak = find("espeak-ng");
    t.pwPlay = find("pw-play");
    t.paplay = find("paplay");
    t.aplay = find("aplay");
    return t;
}

const SystemTools& SystemTools::shared() {
    // Looked up once, so a tool installed later is found only after a restart.
    static const SystemTools tools = discover();
    return tools;
}

}  // namespace ferrow
