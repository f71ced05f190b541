#pragma once
// The exiftool reader over one long-lived exiftool ("-stay_open"): the same
// commands, time-outs and results as ExifToolCLI, without a Perl start-up
// per read. Commands go through a private named pipe, one at a time; each
// reports its own exit status. A command that passes its time-out stops the
// process (the read comes back empty) and the next command starts a fresh
// one. A file name that cannot travel as one argument-file line (a line
// break in it) is read by a one-off exiftool run instead.

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "metadata/ExifToolCLI.hpp"

namespace ferrow {

class ExifToolServer final : public ExifToolCommandReader {
public:
    // `commandsPerProcess` bounds what one process accumulates before it is
    // replaced by a fresh one.
    explicit ExifToolServer(std::string path, std::size_t commandsPerProcess = 2000);
    ~ExifToolServer() override;
    ExifToolServer(const ExifToolServer&) = delete;
    ExifToolServer& operator=(const ExifToolServer&) = delete;

    const std::string& path() const { return path_; }

    // Number of exiftool processes started so far (for tests and reports).
    std::size_t processesStarted() const;

protected:
    ProcessResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                             double timeoutSeconds) const override;

private:
    struct Process;

    std::string path_;
    std::size_t commandsPerProcess_;
    mutable std::mutex mutex_;  // one command at a time
    mutable std::unique_ptr<Process> process_;
    mutable std::size_t started_ = 0;
    mutable std::mt19937_64 random_;
};

}  // namespace ferrow
