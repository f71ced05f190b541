/*
 * Finds an executable by trying a given path and then walking a colon-separated list, and counts
 * the processes that run it by comparing their arguments and executable with its path.
 */
#include "postprocess/OutsideApp.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "metadata/ToolSearch.hpp"
#include "platform/ProcessTable.hpp"

namespace ferrow::OutsideApp {

std::optional<std::string> locate(const std::optional<std::string>& override, std::string_view name,
                                  std::string_view path) {
    auto usable = [](const std::string& candidate) {
        return !candidate.empty() && candidate.front() == '/' && ToolSearch::isExecutableFile(candidate);
    };
    if (override && usable(*override)) return override;
    std::size_t start = 0;
    // For "/a:/b" (size 5) start goes 0, 3, 6: the last part ends at the text's end, and the step
    // past it stops the loop.
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view dir = path.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate(dir);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            if (usable(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string searchPath() {
    const char* value = std::getenv("PATH");
    return value ? std::string(value) : std::string();
}

int runningCount(const std::string& binary) {
    if (binary.empty()) return 0;
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(binary, ec);
    int count = 0;
    for (const pid_t pid : ProcessTable::processIds()) {
        const auto arguments = ProcessTable::argumentsOf(pid);
        // A process whose arguments cannot be had is left out, even if its executable would match.
        if (!arguments) continue;
        const auto& args = *arguments;
        bool runs = (!args.empty() && args[0] == binary) || (args.size() > 1 && args[1] == binary);
        // Comparing resolved paths catches a program started under another name, such as a
        // symbolic link; it is skipped when `binary` could not be resolved.
        if (!runs && !ec) runs = ProcessTable::executableOf(pid) == canonical.string();
        if (runs) ++count;
    }
    return count;
}

}  // namespace ferrow::OutsideApp
