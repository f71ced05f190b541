#pragma once
// The command line of the application. A switch that ends in "=" matches the
// first argument that begins with it, and its value is the rest of that
// argument (a relative path resolves against the working directory);
// "--shadow-check" and "--demo" must equal an argument exactly.

#include <optional>
#include <string>
#include <vector>

namespace ferrow {

struct LaunchOptions {
    std::vector<std::string> arguments;  // without the program name

    explicit LaunchOptions(std::vector<std::string> args) : arguments(std::move(args)) {}
    LaunchOptions(int argc, const char* const* argv);

    // The value of the first argument beginning with `prefix`.
    std::optional<std::string> value(const std::string& prefix) const;
    // The same, as an absolute path.
    std::optional<std::string> path(const std::string& prefix) const;
    // Every value of `prefix`, in argument order, as absolute paths.
    std::vector<std::string> paths(const std::string& prefix) const;
    bool has(const std::string& exact) const;

    // What the desktop handed over (the desktop entry passes %U): the
    // arguments that are no option, in order. A "file:" address becomes its
    // path; a path becomes absolute, without a trailing "/"; an address of
    // another kind is kept as it is (no folder of this computer). The value
    // after one of Qt's own options that take one ("-platform offscreen")
    // is no such argument.
    std::vector<std::string> handedOver() const;

    bool demo() const { return has("--demo"); }
    // "--demo-choice=<tab id>": the tab the destination sheet opens on.
    std::optional<std::string> demoChoice() const { return value("--demo-choice="); }
    // The Settings tab shown first: 0 General, 2 Advanced, 4 FPV, 5 360.
    int settingsTab() const;

    // "--help" or "-h", and "--version": the launch prints usageText() or
    // versionText() and exits 0 before anything starts.
    bool help() const { return has("--help") || has("-h"); }
    bool version() const { return has("--version"); }
    // "--check-session": says whether a graphical session answers, exits 0
    // when one does and 1 when none does (the watchdog asks before it
    // starts a copy).
    bool checkSession() const { return has("--check-session"); }
    // The platform given to Qt with "-platform NAME", if any.
    std::optional<std::string> qtPlatform() const;
    // Whether the window needs a desktop's display: Qt draws on X or
    // Wayland unless told another platform here or by `environmentPlatform`
    // (QT_QPA_PLATFORM).
    bool needsDisplay(const std::optional<std::string>& environmentPlatform) const;
    // The first argument that looks like an option and is none of ours nor
    // one of Qt's own (a mistyped option): the launch prints it with the
    // usage and exits 2. None when every option is known.
    std::optional<std::string> unknownOption() const;

    static std::string usageText();
    // Every option of ours the command line accepts: whole arguments, and
    // the prefixes ("--demo-lanes=") of those that carry a value.
    static std::vector<std::string> acceptedOptions();
    static std::string versionText();
};

}  // namespace ferrow
