#include "platform/AppPaths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ferrow {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// An XDG base folder: the variable when it is an absolute path, else the
// home-relative default.
std::filesystem::path xdgFolder(const std::optional<std::string>& value, const std::filesystem::path& fallback) {
    if (value && !value->empty() && (*value)[0] == '/') return *value;
    return fallback;
}

}  // namespace

AppPaths::Environment AppPaths::Environment::ofProcess() {
    Environment env;
    env.ferrowHome = variable("FERROW_HOME");
    env.xdgDataHome = variable("XDG_DATA_HOME");
    env.xdgStateHome = variable("XDG_STATE_HOME");
    if (const auto home = variable("HOME"); home && !home->empty()) {
        env.home = *home;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        env.home = entry->pw_dir;
    } else {
        env.home = "/";
    }
    return env;
}

AppPaths AppPaths::resolve(const Environment& env) {
    if (env.ferrowHome && !env.ferrowHome->empty()) {
        const std::filesystem::path base = *env.ferrowHome;
        return {base / "Application Support" / "ferrow", base / "Logs" / "ferrow"};
    }
    return {controlFolder(env), xdgFolder(env.xdgStateHome, env.home / ".local/state") / "ferrow" / "logs"};
}

const AppPaths& AppPaths::current() {
    static const AppPaths paths = resolve(Environment::ofProcess());
    return paths;
}

bool AppPaths::isSandboxedRun() { return std::getenv("FERROW_HOME") != nullptr; }

std::filesystem::path AppPaths::controlFolder(const Environment& env) {
    return xdgFolder(env.xdgDataHome, env.home / ".local/share") / "ferrow";
}

std::filesystem::path AppPaths::controlFolder(const std::filesystem::path& home) {
    Environment env;
    env.xdgDataHome = variable("XDG_DATA_HOME");
    env.home = home;
    return controlFolder(env);
}

std::filesystem::path AppPaths::configFolder(const std::filesystem::path& home) {
    return xdgFolder(variable("XDG_CONFIG_HOME"), home / ".config");
}

}  // namespace ferrow
