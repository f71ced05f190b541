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
//
// Once finished, it keeps no tool between commands.
//
// It can keep several such tools (workers): commands of several threads
// then run side by side, each in a tool of its own, and a command waits
// only when every worker is busy. Each worker is started when a command
// first needs it, and one that overruns is replaced, as above.

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/SerialQueue.hpp"
#include "metadata/ExifToolCLI.hpp"

namespace ferrow {

class StayOpenExifTool final : public ExifToolCLI {
public:
    // `workers`: how many tools may run side by side (at least one).
    explicit StayOpenExifTool(std::string path, std::stop_token stop = {}, int workers = 1);
    // Asks the tool to exit; stops it when it does not within a second.
    ~StayOpenExifTool() override;
    StayOpenExifTool(const StayOpenExifTool&) = delete;
    StayOpenExifTool& operator=(const StayOpenExifTool&) = delete;

    // The configuration the tool is started with when none is running: a run
    // that will write with it sets it first, so that one tool serves it all.
    void preferConfig(const std::string& config);

    // The work it was kept for is over: every tool idle now is asked to
    // exit (and stopped when it does not within a second), and from now on
    // a tool ends with the command it ran, so that none stays behind, even
    // while a holder keeps this object.
    void finish();

    // Starts tools beside the caller until `tools` workers (at most all)
    // have one, so that the first commands to need them do not each wait
    // for a tool to load (a good part of a second). A worker busy or running
    // is left as it is, and counts; a finished reader starts none.
    void warmUp(int tools);

    // How many exiftool processes this reader has started so far.
    int processesStarted() const;
    // The first worker's running tool's pid, 0 when none runs.
    pid_t pid() const;
    // The pids of the tools running now, one per running worker.
    std::vector<pid_t> pids() const;
    int workers() const override;
    // How many workers are running a command now.
    int busyWorkers() const;

    // How many commands were sent so far, to the workers and to one-off
    // runs alike.
    long long commandsRun() const;
    // From now on, every command is kept as it was sent (its arguments,
    // then its files), in the order the commands began.
    void keepCommands();
    std::vector<std::vector<std::string>> commandsKept() const;

    // Whether exiftool reads `argument` from its argument file exactly as
    // given.
    static bool passesArgumentFile(const std::string& argument);

protected:
    ProcessResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                             double timeoutSeconds) const override;

private:
    struct Process;
    struct Worker {
        std::unique_ptr<Process> process;  // away with the command while busy
        pid_t pid = 0;                     // of its tool, 0 when none runs
        bool busy = false;
    };
    // Every tool is started on this thread, which lives as long as this
    // object: a child is tethered to the thread that started it and killed
    // when that thread ends, and the threads that send the commands come and
    // go (a batch's helpers end with their batch, maybe in the middle of
    // another thread's write to the tool they started).
    mutable SerialQueue starter_{"exiftool starts"};
    mutable std::mutex lock_;
    mutable std::condition_variable idle_;
    mutable std::vector<Worker> workers_;
    mutable int started_ = 0;
    mutable std::string configWanted_;
    mutable long long commands_ = 0;
    mutable bool keeping_ = false;
    mutable bool finished_ = false;
    mutable std::vector<std::vector<std::string>> kept_;
    // The threads starting idle workers' tools; joined before the workers
    // are let go.
    std::vector<std::jthread> warming_;
};

}  // namespace ferrow
