/*
 * Runs zsh as a child process on a script file, either to check its syntax without executing it or
 * to source it and rebuild one of its arrays from the printed output.
 */
#include "support/Zsh.hpp"

#include <stdexcept>

#include "foundation/ProcessRunner.hpp"

namespace ferrow::test {

bool zshAccepts(const std::string& file, std::string* errors) {
    const ProcessResult result = ProcessRunner::run(kZsh, {"-f", "-n", file}, 30);
    if (errors) *errors = result.stderrText;
    return result.ok();
}

std::map<std::string, std::string> zshArray(const std::string& file, const std::string& arrayName) {
    // Each key and value is printed raw and ended by a NUL, so any text
    // (line breaks included) comes back unchanged.
    const std::string script =
        "source \"$1\" || exit 3; typeset -A arr; arr=(\"${(@kv)" + arrayName +
        "}\"); for k in \"${(@k)arr}\"; do print -rn -- \"$k\"; print -n '\\0'; "
        "print -rn -- \"${arr[$k]}\"; print -n '\\0'; done";
    // The word zsh fills $0, so the path arrives as $1 and needs no quoting; arrayName becomes
    // script text and must be a plain parameter name.
    const ProcessResult result = ProcessRunner::run(kZsh, {"-f", "-c", script, "zsh", file}, 30);
    if (!result.ok()) throw std::runtime_error("zsh failed: " + result.stderrText);
    std::map<std::string, std::string> values;
    std::size_t pos = 0;
    const std::string& out = result.stdoutText;
    while (pos < out.size()) {
        const std::size_t keyEnd = out.find('\0', pos);
        // Output a NUL b NUL gives keyEnd 1, valueEnd 3 and pos 4, ending the loop. If keyEnd is
        // npos, adding 1 wraps to 0, and the check below still throws.
        const std::size_t valueEnd = out.find('\0', keyEnd + 1);
        if (keyEnd == std::string::npos || valueEnd == std::string::npos) throw std::runtime_error("short zsh output");
        values[out.substr(pos, keyEnd - pos)] = out.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        pos = valueEnd + 1;
    }
    return values;
}

}  // namespace ferrow::test
