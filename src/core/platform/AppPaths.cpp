/*
 * Works out the application's folders from environment variables and moves an old settings file to
 * its present folder. Environment holds the values read from the process, and resolve turns them
 * into paths without touching the disk, so the same rules can be applied to any made-up
 * environment. The overloads that take a home folder read just the one XDG variable they need and
 * pass it on to the Environment versions. moveSettingsFromSupport works on paths already resolved
 * and is the part that changes files.
 */
#include "platform/AppPaths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/ProcessRunner.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow {

namespace {

// Keeps unset apart from empty: an empty FERROW_HOME still marks a sandboxed run.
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

constexpr const char* kSettingsFile = "prefs.json";

// Flushing the folder makes a name added to or removed from it last through a power cut. It is a
// best effort: failures are not reported.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

AppPaths::Environment AppPaths::Environment::ofProcess() {
    Environment env;
    env.ferrowHome = variable("FERROW_HOME");
    env.xdgDataHome = variable("XDG_DATA_HOME");
    env.xdgStateHome = variable("XDG_STATE_HOME");
    env.xdgConfigHome = variable("XDG_CONFIG_HOME");
    env.xdgRuntimeDir = variable("XDG_RUNTIME_DIR");
    // An empty HOME counts as unset. The password entry is used next, and "/" stands in when there
    // is none, so home is not left empty.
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
    AppPaths paths;
    // An empty FERROW_HOME gives no base folder, so support and logs fall back to the normal
    // places, while settings still follow support below.
    if (env.ferrowHome && !env.ferrowHome->empty()) {
        const std::filesystem::path base = *env.ferrowHome;
        paths.support = base / "Application Support" / "ferrow";
        paths.logs = base / "Logs" / "ferrow";
    } else {
        paths.support = controlFolder(env);
        paths.logs = xdgFolder(env.xdgStateHome, env.home / ".local/state") / "ferrow" / "logs";
    }
    // A sandboxed run (an empty FERROW_HOME included) keeps its settings in
    // its support folder, as it always has.
    paths.settings = env.ferrowHome ? paths.support : configFolder(env) / "ferrow";
    return paths;
}

const AppPaths& AppPaths::current() {
    // Later changes to the environment do not alter these paths, unlike isSandboxedRun, which
    // looks again each time.
    static const AppPaths paths = resolve(Environment::ofProcess());
    return paths;
}

bool AppPaths::isSandboxedRun() { return std::getenv("FERROW_HOME") != nullptr; }

// FERROW_HOME plays no part here, so sandboxed and normal runs get the same folder.
std::filesystem::path AppPaths::controlFolder(const Environment& env) {
    return xdgFolder(env.xdgDataHome, env.home / ".local/share") / "ferrow";
}

std::filesystem::path AppPaths::controlFolder(const std::filesystem::path& home) {
    Environment env;
    env.xdgDataHome = variable("XDG_DATA_HOME");
    env.home = home;
    return controlFolder(env);
}

std::filesystem::path AppPaths::runtimeFolder(const Environment& env) {
    // The fallback already ends in "ferrow", so it is returned as it is; sending it through
    // xdgFolder and appending the name would double it.
    if (env.xdgRuntimeDir && !env.xdgRuntimeDir->empty() && (*env.xdgRuntimeDir)[0] == '/')
        return std::filesystem::path(*env.xdgRuntimeDir) / "ferrow";
    return controlFolder(env);
}

std::filesystem::path AppPaths::configFolder(const Environment& env) {
    return xdgFolder(env.xdgConfigHome, env.home / ".config");
}

std::filesystem::path AppPaths::configFolder(const std::filesystem::path& home) {
    Environment env;
    env.xdgConfigHome = variable("XDG_CONFIG_HOME");
    env.home = home;
    return configFolder(env);
}

Result<std::optional<std::filesystem::path>> AppPaths::moveSettingsFromSupport() const {
    using Moved = std::optional<std::filesystem::path>;
    // Sandboxed runs stop here because their two folders are equal. Empty paths stop here too, as
    // they would make the file names below relative to the working directory.
    if (settings.empty() || support.empty() || settings.lexically_normal() == support.lexically_normal())
        return Moved{};
    const std::filesystem::path from = support / kSettingsFile;
    const std::filesystem::path to = settings / kSettingsFile;
    // symlink_status does not follow links, so even a dangling link at the new place counts as
    // occupying it.
    std::error_code ec;
    // Already moved, or something holds its place: both are left alone.
    if (std::filesystem::symlink_status(to, ec).type() != std::filesystem::file_type::not_found) return Moved{};
    const SafeWrite::FileRead old = SafeWrite::readFile(from);
    // No old file is the ordinary case of a fresh or already moved setup, not an error.
    if (old.status == SafeWrite::ReadStatus::missing) return Moved{};
    const auto failed = [&](int code, const std::string& what) {
        return Error::fromErrno(code, "the settings file " + from.string() + " was left where it is — " + what);
    };
    if (old.status == SafeWrite::ReadStatus::failed) return failed(old.error, "it could not be read");
    std::filesystem::create_directories(settings, ec);
    if (ec) return failed(ec.value(), "could not create " + settings.string());

    // A temporary copy, flushed, then linked into place: the settings file
    // appears whole or not at all, and never replaces one that appeared
    // meanwhile.
    const std::filesystem::path temporary = settings / (".prefs.json.moving-" + std::to_string(::getpid()));
    ::unlink(temporary.c_str());  // left by a move that was cut short
    if (auto written = SafeWrite::createExclusive(temporary, old.bytes, SafeWrite::creationMode(SafeWrite::Access::ownerOnly));
        !written)
        return failed(written.error().code, "could not write a copy in " + settings.string());
    // link fails with EEXIST where rename would replace the target. errno is saved at once, before
    // the unlink can change it.
    const int linked = ::link(temporary.c_str(), to.c_str()) == 0 ? 0 : errno;
    ::unlink(temporary.c_str());
    if (linked == EEXIST) return Moved{};  // another launch moved it first
    if (linked != 0) return failed(linked, "could not put the copy in place as " + to.string());
    // The new name is flushed before the old file is removed, so a crash in between leaves at
    // least one of them.
    syncFolder(settings);
    // The settings are in their new place; an old file that cannot be
    // removed is only a leftover, which the new one outranks from now on.
    ::unlink(from.c_str());
    ::unlink((support / (std::string(kSettingsFile) + ".lock")).c_str());
    syncFolder(support);
    return Moved{to};
}

std::filesystem::path AppPaths::videosFolder(const std::filesystem::path& home, const std::string& xdgUserDir,
                                             std::stop_token stop) {
    ProcessOptions options;
    auto environment = ProcessRunner::toolEnvironment();
    // The tool looks up its configuration through HOME, so it must be given the home being asked
    // about, not the one of this process.
    environment["HOME"] = home.string();
    options.environment = std::move(environment);
    options.stop = std::move(stop);
    const ProcessResult r = ProcessRunner::run(xdgUserDir, {"VIDEOS"}, 5, options);
    // A failed run counts as an empty answer and ends in the fallback.
    std::string answer = r.ok() ? r.stdoutText : std::string();
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == '/')) answer.pop_back();
    // Trailing slashes are gone by now, so an answer of "/home/a/" matches the home "/home/a" and
    // gives "/home/a/Videos", and a bare "/" has become empty. The empty test must stay ahead of
    // the look at the first character.
    const std::filesystem::path folder = answer;
    if (answer.empty() || answer[0] != '/' || folder.lexically_normal() == home.lexically_normal())
        return videosFallback(home);
    return folder;
}

}  // namespace ferrow
