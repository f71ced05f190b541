/*
 * Builds the property list of the watchdog's launch agent and judges launchctl's report on it. The
 * file name and the Label key both come from the same Watchdog label, so they agree.
 */
#include "platform/mac/LaunchAgent.hpp"

#include <regex>

#include "platform/Watchdog.hpp"

namespace ferrow::LaunchAgent {

namespace {

// Works one input character at a time, so the ampersand of an escape already written is not
// escaped again.
std::string xmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::filesystem::path plistPath(const std::filesystem::path& home) {
    return home / "Library/LaunchAgents" / (std::string(Watchdog::label) + ".plist");
}

std::string plist(const std::filesystem::path& home) {
    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    s += "<plist version=\"1.0\">\n";
    s += "<dict>\n";
    s += "  <key>Label</key><string>" + xmlEscaped(Watchdog::label) + "</string>\n";
    // The shell gets the script as an argument, so the script needs no execute permission.
    s += "  <key>ProgramArguments</key><array><string>/bin/sh</string><string>" +
         xmlEscaped(Watchdog::scriptPath(home).string()) + "</string></array>\n";
    s += "  <key>RunAtLoad</key><true/>\n";
    s += "  <key>StartInterval</key><integer>" + std::to_string(Watchdog::interval) + "</integer>\n";
    s += "  <key>ProcessType</key><string>Background</string>\n";
    s += "</dict>\n";
    s += "</plist>\n";
    return s;
}

bool agentIsBroken(std::string_view printOutput) {
    if (printOutput.find("job state = spawn failed") != std::string_view::npos) return true;
    if (printOutput.find("last exit code = 78") != std::string_view::npos) return true;
    // Matches an argument list with nothing in it, or with an entry 0 that has no text; "[0 =
    // /bin/sh" does not match. Being static, the pattern is compiled once.
    static const std::regex emptyArguments(R"(\$in" => \[(\s*|0 =\s*)\])");
    return std::regex_search(printOutput.begin(), printOutput.end(), emptyArguments);
}

}  // namespace ferrow::LaunchAgent
