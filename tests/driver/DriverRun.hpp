#pragma once
// Running the engine driver from the integration tests and reading its
// output.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ProcessRunner.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

struct DriverRun {
    std::string out;  // human log lines
    std::string err;  // the driver's notes
    int status = -1;
};

// Runs the driver with `args`. `extraEnv` is added to this process's
// environment, less AWS_CA_BUNDLE (rclone's S3 back-end refuses to start
// with it here); `onOutput` sees the output so far (standard output) and may
// act on the running driver through its handle.
inline DriverRun runDriver(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& extraEnv = {},
                           const std::function<void(const std::string&, ChildHandle&)>& onOutput = {}) {
    ProcessOptions options;
    auto env = ProcessRunner::currentEnvironment();
    env.erase("AWS_CA_BUNDLE");
    for (const auto& [k, v] : extraEnv) env[k] = v;
    options.environment = env;
    options.handle = std::make_shared<ChildHandle>();
    std::string seen;
    if (onOutput) {
        options.onStdout = [&](std::string_view chunk) {
            seen += chunk;
            onOutput(seen, *options.handle);
        };
    }
    // Only a hung driver runs this long: a loaded machine takes minutes for a
    // card run that takes seconds alone.
    const ProcessResult r = ProcessRunner::run(FERROW_DRIVER, args, 420, options);
    EXPECT_FALSE(r.timedOut);
    return {r.stdoutText, r.stderrText, r.status};
}

// The output's lines, each without its "[HH:mm:ss] " stamp.
inline std::vector<std::string> unstamped(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line.size() > 11 ? line.substr(11) : line);
    return out;
}

// `size` bytes of a repeatable pseudo-random content: files of one seed are
// alike, files of two seeds differ.
inline std::string bytes(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

inline bool hasLine(const std::vector<std::string>& all, const std::string& line) {
    return std::find(all.begin(), all.end(), line) != all.end();
}

inline bool hasPrefix(const std::vector<std::string>& all, const std::string& prefix) {
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every regular file below a folder, as relative paths (none when it is
// missing).
inline std::set<std::string> fileSet(const std::filesystem::path& root) {
    const auto files = filesBelow(root);
    return {files.begin(), files.end()};
}

}  // namespace ferrow::test
