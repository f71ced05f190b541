/*
 * Finds the 360 studio executable and asks it for its version. Locating is left to OutsideApp,
 * with this application's executable name; the version comes from a short run of the executable
 * found.
 */
#include "postprocess/DJIStudio.hpp"

#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "postprocess/OutsideApp.hpp"

namespace ferrow::DJIStudio {

std::optional<std::string> locate(const std::optional<std::string>& override, std::string_view path) {
    return OutsideApp::locate(override, kExecutableName, path);
}

std::optional<std::string> locate(const std::optional<std::string>& override) {
    return locate(override, OutsideApp::searchPath());
}

std::optional<std::string> version(const std::string& app) {
    ProcessOptions options;
    options.mergeStderr = true;
    // A run that fails or outlasts 20 seconds gives none, whatever it printed. Stderr is merged
    // in, so a version printed there counts too.
    const auto r = ProcessRunner::run(app, {"--version"}, 20, options);
    if (!r.ok()) return std::nullopt;
    std::size_t start = 0;
    const std::string& text = r.stdoutText;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = ASCII::trimmedBlanks(std::string_view(text).substr(start, end - start));
        // Splitting at the line feed leaves the carriage return of a CR LF ending; without it, a
        // blank line becomes empty and is skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) return line;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace ferrow::DJIStudio
