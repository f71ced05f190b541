#pragma once
// Moves one verified DCIM folder to the destination with rclone and proves
// it there. A folder whose files all belong to the card's own lane goes up
// whole; a folder routed to several lanes goes up lane by lane, each with a
// list of its files, into that lane's own destination folder. Every upload
// is an rclone copy followed by an rclone check of the same files; rclone's
// JSON log lines become progress events and log lines as they arrive.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "destinations/RcloneNames.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "foundation/ETASmoother.hpp"
#include "foundation/Result.hpp"
#include "engine/upload/CatalogFiling.hpp"

namespace ferrow {

class CardSession;
class EarlyUpload;
struct RcloneTarget;

namespace LaneUpload {

// Lane name → file paths relative to the staged DCIM folder's parent (each
// beginning with the DCIM folder's own name).
using LaneMap = std::map<std::string, std::vector<std::string>>;

// The folder's routed lanes (from what the copy stage found of it) and
// whether it goes up whole to the card's own lane: no lanes, or only that one.
std::pair<LaneMap, bool> routedLanes(const CardSession& session, const FolderFindings& found);

// The card's own files of the folder (as walked during passes 1 and 2, less
// the skipped duplicates, both in `found`), as paths below the staged
// folder's parent; without a walk, the plain files of the staged copy.
std::vector<std::string> cardList(const FolderFindings& found, const std::filesystem::path& localDCIM);

// The files this run made beside the card's files of the folder, in the
// staged copy (the identity sidecar "X.SRT.xmp" of a card file "X.SRT"), as
// paths below the staged folder's parent. A name the card itself holds is
// the card's, not one of these.
std::vector<std::string> madeForCard(const FolderFindings& found, const std::filesystem::path& localDCIM);

// What the folder's upload sends, lane by lane: for a folder going up whole,
// the card's list under the card's own lane; else each lane's routed files
// that are the card's, and every card file no lane names added to the
// card's own lane. Each file of madeForCard goes with the card file it was
// made for. Nothing else the staged copy holds is ever listed.
LaneMap uploadLists(const CardSession& session, const FolderFindings& found, const std::filesystem::path& localDCIM,
                    const LaneMap& lanes, bool singleDefault);

// Uploads and checks one staged folder (`found`: what the copy stage found
// of it), each lane of uploadLists with its own file list; true when every upload and check succeeded. `proven`, when given, receives the paths (relative to the DCIM
// folder) of the regular files that were copied and then checked at the
// destination by a run that succeeded. `filing`, when given, gains what a
// catalog upload filed. The lanes' folders are in `dateFolder` ("": the
// run's date), as `dest` is. `placed`, when given, receives for each proven
// file its path below the destination's root. `checkedMD5`, when given,
// receives for each proven file whose MD5 the check itself compared that
// MD5, which the destination holds (none for a check that downloads).
[[nodiscard]] bool rcloneUploadAll(CardSession& session, const std::filesystem::path& src, const std::filesystem::path& localDCIM,
                     const FolderFindings& found, const std::string& name, const std::string& dest, const LaneMap& lanes, bool singleDefault,
                     std::set<std::string>* proven = nullptr, CatalogFiling* filing = nullptr,
                     const std::string& dateFolder = "", std::map<std::string, std::string>* placed = nullptr,
                     std::map<std::string, std::string>* checkedMD5 = nullptr, EarlyUpload* early = nullptr);

// The path below the destination's root of a full rclone path of the
// session's destination; none for a path outside it.
std::optional<std::string> belowRoot(const CardSession& session, const std::string& path);

// rclone copy, then rclone check of the same files; `label` names the
// upload in log lines. `matched`, when given, receives the paths (below
// `src`, as on the disk) that the check itself reported as matching;
// `matchedMD5`, when given as well, for each of them whose MD5 the check
// compared, that MD5 (found alike on both sides). `sentAlready`: the same
// files went to `dst` with a copy that succeeded while the card was read a
// second time; only the check runs. `checkedAlready`: the check of those
// files that ran right after that copy, the staged files unchanged since;
// its outcome stands for the check, which does not run again (what it
// found is moved out of it).
struct LaneCheck;
[[nodiscard]] bool rcloneCopyAndCheck(CardSession& session, const std::string& src, const std::string& dst,
                        const std::optional<std::string>& filesFrom, const std::string& label,
                        std::set<std::string>* matched = nullptr,
                        std::map<std::string, std::string>* matchedMD5 = nullptr, bool sentAlready = false,
                        LaneCheck* checkedAlready = nullptr);

// From a check's JSON log at debug level: each path (as on the disk) whose
// MD5 the check found the same on both sides, with that MD5.
std::map<std::string, std::string> checkedMD5s(std::string_view output);

// Whether a line of a check's output is one it is read again for (its
// warnings, the files it left out, what stays in the run's log and what
// says why it failed): false for its per-file chatter.
bool checkLineKept(const std::string& line);

// The paths an rclone "--combined" report lists with `mark` ('=' same,
// '*' different, '+' not there, '!' not readable), as on the disk.
std::set<std::string> listedAs(const std::string& combined, char mark);
// Those it lists as matching ("= " lines).
std::set<std::string> matchingFiles(const std::string& combined);

// The files of a card folder (relative to it) that rclone's check finds,
// byte for byte as pass 3 checks, in the folder's destination for any lane
// on any earlier day: the card itself checked against the destination, for
// a card whose folders are all already uploaded. Empty when nothing can be
// checked. `reached`, when given, is set false when a listing or a check
// failed for another reason than a folder that does not exist (the
// destination could not be asked), true otherwise.
std::set<std::string> checkCardFolder(CardSession& session, const std::filesystem::path& dcim,
                                      bool* reached = nullptr);

struct StreamResult {
    bool ok = false;      // exit status 0 and not timed out
    std::string output;   // every handled line followed by "\n"
    int status = -1;      // as ProcessResult's
    bool timedOut = false;
    // How a run that did not succeed ended, for a log line.
    std::string failure() const;
};

// What one rclone check of a lane's files found: how its run ended, and
// when it succeeded, the paths (below the source, as on the disk) its
// report listed as matching and, when asked for, the MD5 it compared for
// each of them.
struct LaneCheck {
    StreamResult run;
    std::set<std::string> matched;
    std::map<std::string, std::string> matchedMD5;
};

// Which of a run's lines its output keeps (every one when empty); it sees
// each line, kept or not.
using LineSieve = std::function<bool(const std::string&)>;

// Checks the files of `filesFrom` below `src` against `dst` with the
// target's rclone, `run` running it with the sieve given (pass 3 streams it
// through the session's child; the sending ahead runs it on its own).
// `wantMatched`: with a report of what matches; `wantMD5` as well: at debug
// level, for the MD5s it compared. Of the check's output only what is read
// again is kept (its per-file chatter, megabytes on a card of many files,
// is read as it comes). An error when the report could not be made.
[[nodiscard]] Result<LaneCheck> checkLane(
    const RcloneTarget& target, const std::string& src, const std::string& dst,
    const std::optional<std::string>& filesFrom, bool wantMatched, bool wantMD5,
    const std::function<StreamResult(const std::vector<std::string>&, const LineSieve&)>& run);

// Runs the session's rclone with the arguments (output merged, stopped by
// `stop`) on the caller's thread, its lines kept as rcloneStream keeps them
// and none of them logged or shown.
StreamResult rcloneQuiet(CardSession& session, const std::vector<std::string>& args, std::stop_token stop,
                         const LineSieve& keep = {});

// Runs the session's rclone with the arguments (output merged, stoppable
// through the session's child handle) and handles its lines as they come.
StreamResult rcloneStream(CardSession& session, const std::vector<std::string>& args, bool showProgress,
                          double timeout, const LineSieve& keep = {});

// Splits rclone's output into lines as bytes arrive and handles each: the
// text collected, statistics turned into filePct and overall events (when
// progress is on), error records logged. A last line without a newline is
// handled by finish().
class LineHandler {
public:
    LineHandler(CardSession& session, bool showProgress, std::function<double()> uptime = {});
    // Keeps in the output only the lines `keep` takes.
    void keepOnly(LineSieve keep) { keep_ = std::move(keep); }
    // Logs none of the lines' errors (what reads the output tells them).
    void quiet() { quiet_ = true; }

    void feed(std::string_view bytes);
    void finish();
    const std::string& output() const { return output_; }
    // Every handled line, each followed by "\n", handed over: the handler
    // keeps none of it.
    std::string takeOutput() { return std::move(output_); }

private:
    void handle(const std::string& line);

    CardSession& session_;
    bool showProgress_;
    std::function<double()> uptime_;
    ETASmoother smoother_;
    std::string buffer_;
    std::string output_;
    LineSieve keep_;
    bool quiet_ = false;
};

// A name a files-from list cannot carry, and what it holds.
struct ListRefusal {
    std::string path;
    std::string why;
};

// The lane's files-from list: each path in rclone's own form
// (RcloneNames::listed), followed by "\n". None, with the offending name in
// `refused`, when a path cannot reach the destination unchanged (a line
// break, …).
std::optional<std::string> filesFromText(const std::vector<std::string>& paths, RcloneNames::Destination destination,
                                         ListRefusal* refused = nullptr);

}  // namespace LaneUpload

}  // namespace ferrow
