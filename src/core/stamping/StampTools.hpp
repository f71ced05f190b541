#pragma once
// What every stamping step writes and reports with: the run's exiftool and
// its reader, the check of what a write landed, the tally of files whose
// stamps did not all land, and the run's log, events and status line.
//
// Conventions of every write: a run that timed out or ended with a status
// other than 0 has failed (unless a step says otherwise); a failed in-place
// write removes exiftool's working copy (path + "_exiftool_tmp"); exiftool
// rewrites a file beside it and renames, so a stopped write leaves the file
// as it was.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/FileWalk.hpp"
#include "foundation/ProcessRunner.hpp"
#include "stamping/FileWrite.hpp"
#include "stamping/StampSetup.hpp"
#include "stamping/WriteCheck.hpp"

namespace ferrow {

class StampTools {
public:
    explicit StampTools(StampSetup setup);

    // The run's reader, when it has one.
    const std::shared_ptr<const ExifToolReading>& reader() const { return setup_.exif; }
    // The run's reader, else a one-off exiftool of its own.
    std::shared_ptr<const ExifToolReading> readerOrOwn() const;
    bool hasFFprobe() const { return setup_.ffprobe.has_value(); }
    const std::optional<CardSidecarInfo>& sidecars() const { return setup_.sidecars; }
    // The files no step writes into (absolute paths).
    const std::set<std::string>& leaveAlone() const { return setup_.leaveAlone; }
    // How many writes the writer takes side by side.
    int workers() const;

    ProcessResult run(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                      double timeoutSeconds) const;
    // One file rewritten in place with `assignments`; what did not land is
    // read back when exiftool's answer leaves it in doubt.
    FileWrite writeFile(const std::vector<std::string>& config, const std::vector<WriteCheck::Assignment>& assignments,
                        const std::string& path) const;
    // Notes the files of a write that did not all land.
    void missed(const std::vector<std::string>& paths, const std::string& cause) const;
    void say(const std::string& text, const std::string& tag) const;
    void record(const std::string& name, const StampSetup::Fields& fields) const;
    void setPhase(const std::string& text) const;
    // The plans' writes are done with the file at `path` (StampSetup::landed).
    void landed(const std::string& path) const;

    // From now on, the lines said are kept, not logged ...
    void holdLines();
    // ... until these log them, in order; then lines are logged as said.
    void releaseLines();

    // The folder as an absolute path without a trailing "/": every path
    // handed to exiftool then starts with "/", never read as an option.
    static std::string absoluteFolder(const std::string& folder);
    // The files below the folder (made absolute) that the technical, lens
    // and stamp steps take, in path order: every regular file but the "._"
    // files a Mac leaves beside the ones it touched, which are no footage of
    // their own (as identity leaves them out).
    static std::vector<WalkedFile> stampedFiles(const std::string& folder);
    // "-ext" and one extension, for the nine kinds the copyright and mission
    // writers reach.
    static const std::vector<std::string>& extFlags();
    // Assignments from "-Group:Tag=value" arguments.
    static std::vector<WriteCheck::Assignment> assignmentsOf(const std::vector<std::string>& arguments);
    // The first line of a run's complaint: standard error, else standard
    // output, trimmed; "unknown error" when empty.
    static std::string firstLine(const ProcessResult& result);
    // size / 50,000,000 + 30 seconds, at least `floor`.
    static double rewriteTimeout(const std::string& path, double floor);
    static double rewriteTimeoutOf(std::uintmax_t bytes, double floor);
    // Deletes path + "_exiftool_tmp" when it is there.
    static void removeExiftoolTemp(const std::string& path);
    static bool exists(const std::string& path);

private:
    // What landed of a write, told to the run's reader.
    void noteLanded(const std::string& path, const std::vector<WriteCheck::Assignment>& landed) const;
    // The write's outcome read back from the file.
    void readBack(const std::vector<std::string>& config, const std::vector<WriteCheck::Assignment>& assignments,
                  const std::string& path, const ProcessResult& write, FileWrite& out) const;

    StampSetup setup_;
    // The lines said while held, each with its tag.
    std::shared_ptr<std::vector<std::pair<std::string, std::string>>> held_;
};

}  // namespace ferrow
