/*
 * Writes a shell script that logs its own calls, and reads that log back as records. The
 * constructor and calls() share one format: the parser splits what the script's printf lines
 * write, so a separator must change in both.
 */
#include "support/StandInTool.hpp"



#include "support/TempFolder.hpp"

namespace ferrow::test {

StandInTool::StandInTool(const std::string& dir, const std::string& name, const std::string& body)
    : path_(dir + "/" + name), log_(dir + "/" + name + ".calls") {
    // Record: POSIXLY_CORRECT, then each argument, each followed by \037;
    // a call ends with \036.
    std::string script = "#!/bin/sh\n";
    script += "printf '%s\\037' \"${POSIXLY_CORRECT-}\" >> '" + log_ + "'\n";
    script += "for a in \"$@\"; do printf '%s\\037' \"$a\" >> '" + log_ + "'; done\n";
    script += "printf '\\036' >> '" + log_ + "'\n";
    script += body + "\n";
    writeExecutable(path_, script);
}

std::vector<StandInTool::Call> StandInTool::calls() const {
    std::vector<Call> out;
    const std::string text = readFile(log_);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\036', pos);
        // A record without its end mark is not a complete call and is left out.
        if (end == std::string::npos) break;
        std::string record = text.substr(pos, end - pos);
        pos = end + 1;
        std::vector<std::string> fields;
        std::size_t i = 0;
        while (i < record.size()) {
            // Each field ends with its mark, so empty ones survive: arguments "-o" and "x" with
            // the variable unset are logged as \037-o\037x\037\036 and give an empty value and two
            // arguments.
            std::size_t j = record.find('\037', i);
            if (j == std::string::npos) break;
            fields.push_back(record.substr(i, j - i));
            i = j + 1;
        }
        if (fields.empty()) continue;
        Call c;
        c.posixlyCorrect = fields.front();
        c.args.assign(fields.begin() + 1, fields.end());
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::vector<std::string>> StandInTool::argLists() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : calls()) out.push_back(c.args);
    return out;
}

}  // namespace ferrow::test
