#pragma once
// A stand-in executable for a system tool: a small shell script that
// records every call (its arguments and the POSIXLY_CORRECT variable) and
// then runs the given shell body, which decides its output and exit status.

#include <string>
#include <vector>

namespace ferrow::test {

class StandInTool {
public:
    struct Call {
        std::vector<std::string> args;
        std::string posixlyCorrect;  // the variable's value, "" when unset
    };

    // Creates `dir`/`name` (executable) and its call log beside it.
    StandInTool(const std::string& dir, const std::string& name, const std::string& body = "exit 0");

    const std::string& path() const { return path_; }
    std::vector<Call> calls() const;
    // The arguments of every call, in order.
    std::vector<std::vector<std::string>> argLists() const;

private:
    std::string path_;
    std::string log_;
};

}  // namespace ferrow::test
