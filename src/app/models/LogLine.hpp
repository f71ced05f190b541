#pragma once
// One line of the in-app log: its text and how it is marked.

#include <string>

namespace ferrow {

struct LogLine {
    std::string text;
    std::string tag;  // "info", "ok", "fail" or ""
    bool operator==(const LogLine&) const = default;
};

}  // namespace ferrow
