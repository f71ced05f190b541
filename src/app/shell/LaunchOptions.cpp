/*
 * Keeps the command line as plain strings and answers questions about it by searching them on each
 * call. Options with a value are matched by a prefix that includes the equals sign, switches by
 * their whole text. Unknown arguments are kept and not reported.
 */
#include "app/shell/LaunchOptions.hpp"

#include <algorithm>
#include <filesystem>

#include "foundation/Version.hpp"

namespace ferrow {

namespace {

// Resolves against the current folder without touching symbolic links: "../new" given in
// "/srv/cards" becomes "/srv/new". On an error the text comes back as typed.
std::string absoluteArgument(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

}  // namespace

LaunchOptions::LaunchOptions(int argc, const char* const* argv) {
    // Starts at 1 to skip the program name.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
}

std::optional<std::string> LaunchOptions::value(const std::string& prefix) const {
    for (const std::string& a : arguments) {
        // Searching backwards from position 0 can match only at the start. "--library=" alone
        // gives an empty string, not none, and the first match wins over later ones.
        if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
    }
    return std::nullopt;
}

std::optional<std::string> LaunchOptions::path(const std::string& prefix) const {
    const auto v = value(prefix);
    if (!v) return std::nullopt;
    return absoluteArgument(*v);
}

std::vector<std::string> LaunchOptions::paths(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& a : arguments) {
        // Collects every match in the order given, for options that may be repeated.
        if (a.rfind(prefix, 0) == 0) out.push_back(absoluteArgument(a.substr(prefix.size())));
    }
    return out;
}

bool LaunchOptions::has(const std::string& exact) const {
    return std::find(arguments.begin(), arguments.end(), exact) != arguments.end();
}

int LaunchOptions::settingsTab() const {
    // The first rule that matches wins, whatever the order of the arguments.
    if (has("--settings-tab=advanced")) return 2;
    // Two names lead to the same tab. With both 360 and fpv given the answer is 4, as this test
    // comes first.
    if (has("--settings-tab=gyroflow") || has("--settings-tab=fpv")) return 4;
    if (has("--settings-tab=360")) return 5;
    return 0;
}

// Written by hand, not built from the parsing, so a new option has to be added here too.
std::string LaunchOptions::usageText() {
    return "Usage: ferrow [option…]\n"
           "Ferrow waits for memory cards and offloads them. Without options it starts and watches for cards.\n"
           "\n"
           "  --help, -h                    print this text and exit\n"
           "  --version                     print the version and exit\n"
           "  --demo                        show sample lanes and questions (no single-instance step)\n"
           "  --settings-tab=NAME           the Settings tab shown first: advanced, fpv, gyroflow or 360\n"
           "\n"
           "Reports (printed, written under /tmp, then exit):\n"
           "  --probe-card=PATH             what Ferrow recognises on a card or folder\n"
           "  --shadow-check                the catalog shadow comparison\n"
           "  --catalog-preview=DCIM [--library=FOLDER]  the catalog names a DCIM folder would get\n"
           "  --probe-cloud=FOLDER          cloud-only files below a folder\n"
           "  --materialize-test=FILE       downloads one cloud-only file\n"
           "\n"
           "Sandboxed runs (FERROW_HOME set to a folder that holds their data and logs):\n"
           "  --inject-card=PATH            a folder offered as a card 2 s after start (repeatable)\n";
}

std::string LaunchOptions::versionText() { return "Ferrow " + appVersion() + "\n"; }

}  // namespace ferrow
