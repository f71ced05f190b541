#pragma once
// The exiftool reader of one card run: every read goes to one long-lived
// exiftool ("-stay_open True -@ -"), one command per read, so that a card of
// hundreds of files costs one start of the tool instead of hundreds. The
// reads, their arguments, time-outs and results are those of ExifToolCLI.
//
// A command that overruns its time-out stops the process (it is started
// again for the next command) and gives that read the time-out result. A
// process that ended between commands is started again and the command sent
// once more. A command with an argument the argument file would change (a
// line break, or a leading blank or "#") or with a relative file name goes to
// a one-off exiftool run instead. Commands of several threads take turns.
//
// Writes go through it too: standard error comes back apart, as from a
// one-off run, and a command that begins with "-config" and a file gets a
// tool started with that configuration (the running one is replaced once;
// later commands, with or without it, keep that tool).
//
// A stop asked of its token ends the running command within a tenth of a
// second (the tool is killed) and every later command at once, each with
// the status of a tool ended by SIGTERM.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "metadata/ExifToolCLI.hpp"

namespace ferrow {

class StayOpenExifTool final : public ExifToolCLI {
public:
    explicit StayOpenExifTool(std::string path, std::stop_token stop = {});
    // Asks the tool to exit; stops it when it does not within a second.
    ~StayOpenExifTool() override;
    StayOpenExifTool(const StayOpenExifTool&) = delete;
    StayOpenExifTool& operator=(const StayOpenExifTool&) = delete;

    // The configuration the tool is started with when none is running: a run
    // that will write with it sets it first, so that one tool serves it all.
    void preferConfig(const std::string& config);

    // How many exiftool processes this reader has started so far.
    int processesStarted() const;
    // The running tool's pid, 0 when none runs.
    pid_t pid() const;

    // Whether exiftool reads `argument` from its argument file exactly as
    // given.
    static bool passesArgumentFile(const std::string& argument);

protected:
    ProcessResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                             double timeoutSeconds) const override;

private:
    struct Process;
    mutable std::mutex lock_;
    mutable std::unique_ptr<Process> process_;
    mutable int started_ = 0;
    mutable std::string configWanted_;
};

}  // namespace ferrow
