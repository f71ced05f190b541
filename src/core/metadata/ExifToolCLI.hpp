#pragma once
// The exiftool reader: each read is one exiftool run, its file names last.
// StayOpenExifTool sends the same commands to one long-lived exiftool.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "foundation/ToolCommand.hpp"
#include "metadata/ExifToolReading.hpp"
#include "metadata/ToolSearch.hpp"

namespace ferrow {

class ExifToolCLI : public ExifToolReading {
public:

    static constexpr double kIdentityTimeout = 15;
    static constexpr double kValueTimeout = 10;
    static constexpr double kBatchTimeout = 120;

    // `stop`: asked to stop (the run was cancelled), it ends the command
    // that is running and refuses the next ones.
    explicit ExifToolCLI(std::string path, std::stop_token stop = {}) : path(std::move(path)), stop(std::move(stop)) {}

    // The absolute path of the exiftool executable.
    std::string path;
    std::stop_token stop;

    // The first usable exiftool of this process's search, or none.
    static std::optional<ExifToolCLI> locate();
    static std::optional<ExifToolCLI> locate(const ToolSearch& search);

    // The argument lists of the JSON reads, without the file names.
    static const std::vector<std::string>& identityArguments();
    static const std::vector<std::string>& stillsArguments();

    // A file name as exiftool must be given it: a name that exiftool would
    // take for an option (a leading "-") is made "./-…". Other names pass
    // unchanged.
    static std::string fileArgument(const std::string& file);

    // Runs exiftool with `arguments` then `file`; the output trimmed, or none
    // after a time-out or a non-zero exit status.
    std::optional<std::string> s3(const std::vector<std::string>& arguments, const std::string& file,
                                  double timeoutSeconds) const;

    // One write or free-form run: the arguments, then the files (made safe
    // by fileArgument), with standard output and standard error apart. A
    // user configuration goes first in the arguments ("-config", path).
    ProcessResult execute(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                          double timeoutSeconds) const;

    // How many commands can run side by side without waiting for one
    // another: 1 here (each run is a process of its own, but callers need
    // not start more than one at a time).
    virtual int workers() const { return 1; }

    // execute() of `tool` as a ToolCommand, for readers that take one; the
    // command keeps the tool alive. Empty without a tool.
    static ToolCommand command(std::shared_ptr<const ExifToolCLI> tool);

    TagMap identityTags(const std::string& path) const override;
    std::string djmdSerial(const std::string& path) const override;
    std::string modelFallback(const std::string& path) const override;
    std::string make(const std::string& path) const override;
    std::string stillSerial(const std::string& path) const override;
    std::string stillModelBlob(const std::string& path) const override;
    std::vector<StillRecord> stillsBatch(const std::vector<std::string>& paths) const override;

protected:
    // One exiftool command: the arguments, then the files (already made safe
    // by fileArgument); here one run of its own.
    virtual ProcessResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                                     double timeoutSeconds) const;
};

}  // namespace ferrow
