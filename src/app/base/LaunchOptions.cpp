/*
 * Reads the command line: picks out option values, the folders and addresses handed over, and the
 * first option that is not known. Each query walks the arguments afresh and changes nothing, so
 * the order of calls does not matter. handedOver and unknownOption read Qt's options alike:
 * takesQtValue marks an argument whose successor is its value, and both then skip that successor.
 * kExactOptions and kValueOptions decide which of our options unknownOption accepts, and
 * acceptedOptions returns the same two tables.
 */
#include "app/base/LaunchOptions.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string_view>
#include <filesystem>

#include "foundation/PercentDecoding.hpp"
#include "foundation/Version.hpp"

namespace ferrow {

namespace {

// Makes a path absolute and folds "." and ".." by text alone, without following links: with
// /home/p as the working directory, "a/../b" becomes "/home/p/b". On an error the path comes back
// as given.
std::string absoluteArgument(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// The options of Qt itself that take the next argument as their value.
bool takesQtValue(std::string_view a) {
    // Qt takes its options with one dash or two, so "--platform" is looked up as "-platform". The
    // match is on the whole argument: "-platform=x" is not in the table and does not claim the
    // argument after it.
    if (a.starts_with("--")) a.remove_prefix(1);
    static constexpr std::string_view kOptions[] = {
        "-platform",    "-platformpluginpath", "-platformtheme",   "-plugin", "-style",  "-stylesheet",
        "-session",     "-display",            "-geometry",        "-title",  "-name",   "-qwindowgeometry",
        "-qwindowicon", "-qwindowtitle",       "-qmljsdebugger",   "-dialogs", "-font",  "-background",
        "-foreground",  "-btn",                "-bg",              "-fg",     "-button", "-fn",
        "-visual",      "-cmap",               "-inputstyle",      "-im",     "-fontengine"};
    return std::find(std::begin(kOptions), std::end(kOptions), a) != std::end(kOptions);
}

// The path of a "file:" address on this computer ("file:///p",
// "file://localhost/p", "file:/p"); none for any other.
std::optional<std::string> filePath(std::string_view address) {
    constexpr std::string_view kScheme = "file:";
    if (address.size() < kScheme.size()) return std::nullopt;
    // The scheme matches in either case, as in "FILE:/p". The cast is needed because std::tolower
    // is undefined for a negative char.
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(address[i])) != kScheme[i]) return std::nullopt;
    address.remove_prefix(kScheme.size());
    if (address.starts_with("//")) {
        address.remove_prefix(2);
        const auto slash = address.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = address.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::nullopt;
        address.remove_prefix(slash);
    }
    if (!address.starts_with("/")) return std::nullopt;
    // The query or fragment is cut before decoding, so that an encoded "#" in a folder's name
    // stays: "/A%23B?x" is cut to "/A%23B" and then decoded to "/A#B".
    if (const auto hash = address.find_first_of("?#"); hash != std::string_view::npos) address = address.substr(0, hash);
    return percentDecoded(address);
}

// Qt's own options that take no value.
bool isQtFlag(std::string_view a) {
    if (a.starts_with("--")) a.remove_prefix(1);
    static constexpr std::string_view kFlags[] = {"-reverse", "-sync", "-nograb", "-dograb", "-widgetcount",
                                                  "-testability", "-graphicssystem"};
    return std::find(std::begin(kFlags), std::end(kFlags), a) != std::end(kFlags);
}

// Our options: whole arguments, and prefixes whose rest is the value.
constexpr std::string_view kExactOptions[] = {
    "--help", "-h", "--version", "--check-session", "--demo", "--shadow-check", "--demo-cardhealth", "--demo-cardhealth-drone",
    "--demo-cardhealth-folders", "--demo-stabilize"};
// The cloud-drive reports read a cloud drive's placeholders, which only the
// Mac has: elsewhere they are no options.
constexpr std::string_view kValueOptions[] = {
    "--settings-tab=", "--probe-card=",  "--catalog-preview=", "--library=",
#if defined(__APPLE__)
    "--probe-cloud=",  "--materialize-test=",
#endif
    "--inject-card=",  "--dump-view=",   "--demo-choice=",     "--demo-clock=", "--demo-dialog=",
    "--demo-drone=",   "--demo-kind=",   "--demo-lanes=",      "--demo-preview="};

bool isAddress(std::string_view a) {
    const auto colon = a.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    return std::all_of(a.begin(), a.begin() + static_cast<long>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::vector<std::string> LaunchOptions::handedOver() const {
    std::vector<std::string> out;
    bool qtValue = false;
    for (const std::string& a : arguments) {
        // The value is skipped before any other test, so in "-title -x /media/A" the "-x" is not
        // read as an option and only "/media/A" is left.
        if (qtValue) {
            qtValue = false;
            continue;
        }
        // A folder whose name begins with a dash has to be written "./-A" to get past this test.
        if (a.starts_with("-")) {
            qtValue = takesQtValue(a);
            continue;
        }
        if (a.empty()) continue;
        std::string path;
        if (auto local = filePath(a)) {
            path = *local;
        } else if (isAddress(a) || a.rfind("file:", 0) == 0) {
            out.push_back(a);
            continue;
        } else {
            path = a;
        }
        // lexically_normal keeps a trailing slash, so "/media/A/" is trimmed to "/media/A"
        // afterwards. The size check keeps the root "/" from becoming empty.
        path = absoluteArgument(path);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        out.push_back(path);
    }
    return out;
}

LaunchOptions::LaunchOptions(int argc, const char* const* argv) {
    // argv[0] is the program name, so an argc of 0 or 1 leaves the list empty.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
}

std::optional<std::string> LaunchOptions::value(const std::string& prefix) const {
    for (const std::string& a : arguments) {
        // An option with nothing after its "=" yields an empty string, which is not the same as
        // none: "--library=" was given, but without a value.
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
        if (a.rfind(prefix, 0) == 0) out.push_back(absoluteArgument(a.substr(prefix.size())));
    }
    return out;
}

bool LaunchOptions::has(const std::string& exact) const {
    // Compares whole arguments, so "--demo-lanes=2" does not count as "--demo".
    return std::find(arguments.begin(), arguments.end(), exact) != arguments.end();
}

std::optional<std::string> LaunchOptions::qtPlatform() const {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // The first "-platform" decides. As the last argument it has no value, and the result is
        // none.
        if (a == "-platform" || a == "--platform") return i + 1 < arguments.size() ? std::optional(arguments[i + 1]) : std::nullopt;
    }
    return std::nullopt;
}

bool LaunchOptions::needsDisplay(const std::optional<std::string>& environmentPlatform) const {
    // The command line wins over the environment: "-platform offscreen" needs no display even
    // where environmentPlatform is "xcb".
    const std::optional<std::string> platform = qtPlatform() ? qtPlatform() : environmentPlatform;
    if (!platform || platform->empty()) return true;
    // A list of platforms ("wayland;xcb") is tried in order; any other
    // (offscreen, vnc, eglfs) draws without a desktop.
    return platform->find("xcb") != std::string::npos || platform->find("wayland") != std::string::npos;
}

int LaunchOptions::settingsTab() const {
    // The first rule that matches wins, whatever the order of the arguments.
    if (has("--settings-tab=advanced")) return 2;
    // Two names for one tab. has compares whole arguments, so a name that is in none of these
    // rules ends at 0, as does a command line without the option.
    if (has("--settings-tab=gyroflow") || has("--settings-tab=fpv")) return 4;
    if (has("--settings-tab=360")) return 5;
    return 0;
}

std::optional<std::string> LaunchOptions::unknownOption() const {
    bool qtValue = false;
    for (const std::string& a : arguments) {
        if (qtValue) {
            qtValue = false;
            continue;
        }
        if (!a.starts_with("-")) continue;
        if (takesQtValue(a)) {
            qtValue = true;
            continue;
        }
        if (isQtFlag(a)) continue;
        if (std::find(std::begin(kExactOptions), std::end(kExactOptions), a) != std::end(kExactOptions)) continue;
        if (std::any_of(std::begin(kValueOptions), std::end(kValueOptions),
                        [&](std::string_view prefix) { return a.starts_with(prefix); }))
            continue;
        // A near miss ends here: "--demo-lane=3" begins with no known prefix, and "--demo-lanes"
        // without its "=" is not accepted either. Later unknown options are not looked at.
        return a;
    }
    return std::nullopt;
}

std::vector<std::string> LaunchOptions::acceptedOptions() {
    std::vector<std::string> all(std::begin(kExactOptions), std::end(kExactOptions));
    // The prefixes keep their "=", which tells them from the whole arguments before them. The
    // Mac-only ones are in the list only on that platform.
    all.insert(all.end(), std::begin(kValueOptions), std::end(kValueOptions));
    return all;
}

// Nothing ties this text to the option tables, so a new option has to be added in both. The
// condition around the cloud options repeats the one in kValueOptions, so that the help and the
// accepted options agree on each platform.
std::string LaunchOptions::usageText() {
    return "Usage: ferrow [option…] [FOLDER…]\n"
           "Ferrow waits for memory cards and offloads them. Without options it starts and watches for cards.\n"
           "\n"
           "  --help, -h                    print this text and exit\n"
           "  --version                     print the version and exit\n"
           "  --check-session               say whether a graphical session answers (exit 0) or not (exit 1)\n"
           "  --demo                        show sample lanes and questions (no single-instance step)\n"
           "  --settings-tab=NAME           the Settings tab shown first: advanced, fpv, gyroflow or 360\n"
           "  FOLDER or file:///FOLDER      a card's folder, taken as a newly inserted card (handed to the\n"
           "                                copy already running, if any)\n"
           "\n"
           "Reports (printed, written under /tmp, then exit):\n"
           "  --probe-card=PATH             what Ferrow recognises on a card or folder\n"
           "  --shadow-check                the catalog shadow comparison\n"
           "  --catalog-preview=DCIM [--library=FOLDER]  the catalog names a DCIM folder would get\n"
#if defined(__APPLE__)
           "  --probe-cloud=FOLDER          cloud-only files below a folder\n"
           "  --materialize-test=FILE       downloads one cloud-only file\n"
#endif
           "\n"
           "Sandboxed runs (FERROW_HOME set to a folder that holds their data and logs):\n"
           "  --inject-card=PATH            a folder offered as a card 2 s after start (repeatable)\n"
           "  --dump-view=FILE              the main window's state appended to FILE at each change, and\n"
           "                                a picture of it (FILE-STEP.png) at each step of a card's run\n"
           "\n"
           "Demo mode (with --demo; sample content, no card is read):\n"
           "  --demo-lanes=N                1 to 4 sample lanes\n"
           "  --demo-drone=LIST             drone shortcodes for the lanes' badges, separated by commas\n"
           "  --demo-kind=KIND              the first lane's source: Card, Folder or Drone Storage\n"
           "  --demo-clock=SECONDS          a camera clock that many seconds off\n"
           "  --demo-preview=FILE           a preview picture made from that file\n"
           "  --demo-stabilize              a sample stabilising queue, with its panel open\n"
           "  --demo-cardhealth             sample cards in Card Health, with its window open\n"
           "  --demo-cardhealth-drone       the same, Card Health showing drone storage first\n"
           "  --demo-cardhealth-folders     the same, Card Health showing folders first\n"
           "  --demo-dialog=NAME            one sample question, sheet or window: mission, slowlink,\n"
           "                                already, newserial, derivative, staging, namecard, namedevice,\n"
           "                                largecard, permission, destination, localcopy, lanes, about,\n"
           "                                delivery, avatasettings, settings, help, registry, standby,\n"
           "                                slate or measure\n"
           "  --demo-choice=TAB             the tab the destination sheet opens on\n"
           "\n"
           "Exit status:\n"
           "  0  quit, or --help, --version, --check-session or a report ran\n"
           "  1  no graphical session answers, or another copy was running and did not take a folder\n"
           "     handed to it\n"
           "  2  an unknown option\n"
           "  any other: the program was ended by a signal\n";
}

std::string LaunchOptions::versionText() { return "Ferrow " + appVersion() + "\n"; }

}  // namespace ferrow
