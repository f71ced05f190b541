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
    // exiftool: its path, none when it is missing; workers: its long-lived
    // processes.
    RunExifTool(std::optional<std::string> exiftool, int workers, std::stop_token stop);

    std::shared_ptr<const ExifToolReading> reader();
    // The long-lived exiftool the reader reads through; none without exiftool.
    std::shared_ptr<const ExifToolCLI> tool();
    // A command of that exiftool, for the readers that take a ToolCommand;
    // empty without exiftool.
    ToolCommand command();

    // The run is over: its long-lived exiftools end now, whoever still
    // holds the reader (a later command runs a tool that ends with it).
    void finish();

private:
    const std::optional<std::string> exiftool_;
    const int workers_;
    const std::stop_token stop_;

    std::mutex lock_;
    std::shared_ptr<const ExifToolReading> reader_;
    std::shared_ptr<const ExifToolCLI> tool_;
    std::shared_ptr<StayOpenExifTool> stayOpen_;  // the same tool, to finish it
    bool finished_ = false;
};

}  // namespace ferrow
