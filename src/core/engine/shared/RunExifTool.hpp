#pragma once
// The run's one exiftool: every exiftool read of a card run goes through
// its reader (one long-lived exiftool, made on first use, each file read
// once while it stays unchanged; NoExifTool without exiftool), and the
// run's writes and free-form reads through the same tool.
//
// Its tools end with the run (finish): a finished run keeps no exiftool
// running, however long its session is kept.
//
// Shared by the run thread and its helpers; guarded. The tool hears the
// session's cancel through the stop token it was given.

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "foundation/ToolCommand.hpp"

namespace ferrow {

class ExifToolCLI;
class ExifToolReading;
class StayOpenExifTool;

class RunExifTool {
public:
    // The fewest and the most workers a run's pool is sized to.
    static constexpr int kFewestWorkers = 2;
    static constexpr int kMostWorkers = 8;

    // How many long-lived exiftools a card run keeps: the machine's cores
    // shared among the cards running (this one included), within the bounds
    // above. Reads and rewrites of small files are short commands, each
    // holding a core while it runs: a lone card uses what the machine has,
    // cards running together split it. Never fewer than two, so that one
    // tool's wait for the disk leaves the other busy.
    static int poolSize(int cores, int cardsRunning);
    // The pool size for the cores this process may run on (its CPU
    // affinity, which taskset or a container may hold to fewer than the
    // machine has), for `cardsRunning` cards.
    static int poolSizeHere(int cardsRunning);

    // exiftool: its path, none when it is missing; workers: its long-lived
    // processes (0: sized by sizeFor, or for one card when it was not).
    RunExifTool(std::optional<std::string> exiftool, int workers, std::stop_token stop);

    // With no number of workers given: the pool is sized for this many cards
    // running. Only before the first use; later the pool keeps its size.
    void sizeFor(int cardsRunning);
    // The number of workers the pool has, or will have when made.
    int workers() const;

    std::shared_ptr<const ExifToolReading> reader();
    // The long-lived exiftool the reader reads through; none without exiftool.
    std::shared_ptr<const ExifToolCLI> tool();
    // A command of that exiftool, for the readers that take a ToolCommand;
    // empty without exiftool.
    ToolCommand command();

    // Starts the pool's tools now, beside the caller, for a run about to
    // read and write `files` files once its copy is made: as many tools as
    // the files can keep busy, at most the pool.
    void warmUp(int files);

    // The run is over: its long-lived exiftools end now, whoever still
    // holds the reader (a later command runs a tool that ends with it).
    void finish();

private:
    const std::optional<std::string> exiftool_;
    const std::stop_token stop_;

    mutable std::mutex lock_;
    int workers_;
    const bool sized_;  // the number of workers was given
    std::shared_ptr<const ExifToolReading> reader_;
    std::shared_ptr<const ExifToolCLI> tool_;
    std::shared_ptr<StayOpenExifTool> stayOpen_;  // the same tool, to finish it
    bool finished_ = false;
};

}  // namespace ferrow
