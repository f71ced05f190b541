#pragma once
// Builders of the rclone targets, environment and command lines of every
// transfer to the destination, and the readers of rclone's JSON log lines.
// The caller runs target.binary with an argument list and environment(target)
// through ProcessRunner. Secrets travel only in that environment.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "destinations/RcloneProviders.hpp"
#include "destinations/RcloneTarget.hpp"
#include "destinations/UploadConfig.hpp"

namespace ferrow::RcloneRunner {

// One statistics report of rclone.
struct Stats {
    double bytes = 0;
    double totalBytes = 0;
    double speed = 0;                 // bytes per second
    std::optional<std::int64_t> eta;  // seconds; only when rclone reports more than 0
    std::int64_t transfers = 0;
    std::int64_t totalTransfers = 0;
    std::int64_t errors = 0;

    // bytes × 100 ÷ totalBytes, truncated and capped at 100; 0 without a total.
    int percent() const;

    friend bool operator==(const Stats&, const Stats&) = default;
};

// The target of an S3 bucket, configured as the remote "frs3" through
// RCLONE_CONFIG_FRS3_* variables. None when the bucket is empty.
std::optional<RcloneTarget> s3Target(const S3Config& config, bool aws, const std::string& secret,
                                     const std::string& binary);

// The target of a local or mounted folder through rclone's ":local:" back-end.
RcloneTarget localTarget(const std::string& binary, const std::string& folder);

// Passes a password through `binary obscure -`, the value on its standard
// input (never on its command line, where every local user could read it).
// None when rclone fails, prints nothing, or the value holds a line break
// (rclone reads only the first line). 10 s at most.
std::optional<std::string> obscure(const std::string& value, const std::string& binary);

using Obscurer = std::function<std::optional<std::string>(const std::string&)>;

// $HOME/.ssh/known_hosts: the host keys an SFTP remote is checked against.
std::string defaultKnownHostsFile();

// The target of an rclone remote of another kind: the remote "frs3:"
// configured only through RCLONE_CONFIG_FRS3_* variables from the remote's
// values, then its secrets (a secret wins over a value of the same key);
// password fields go through the obscurer, a plain value kept when it gives
// nothing. Keys that are not option names ([A-Za-z0-9_]) and "type" are left
// out. An SFTP remote always checks host keys against a known-hosts file
// (`knownHostsFile` unless the remote names its own). No input or output of
// its own: the obscurer does that.
RcloneTarget remoteTarget(const RemoteSetup& remoteSetup, const std::map<std::string, std::string>& secrets,
                          const std::vector<RemoteProvider>& providers, const std::string& binary,
                          const Obscurer& obscurer, const std::string& knownHostsFile = defaultKnownHostsFile());

// Splits at LF, CR (CR LF as one), VT, FF, NEL, LS and PS, dropping empty lines.
std::vector<std::string_view> splitAtLineBreaks(std::string_view text);

// The complete environment of an rclone child: the variables every tool may
// see (ProcessRunner::toolEnvironment), this process's proxy and
// certificate-store variables, the target's variables over them,
// RCLONE_CONFIG and RCLONE_ASK_PASSWORD. Nothing else of this process's
// environment: no AWS_* setting (rclone's S3 back-end would read it) and no
// RCLONE_* variable of the user's own.
std::map<std::string, std::string> environment(const RcloneTarget& target);

// Argument lists following the executable. Sources and destinations are
// local paths or paths made with RcloneTarget::path; one that begins with
// "-" is passed as "./…" so it can never read as an option. A file list is
// handed over with "--files-from-raw": rclone takes every line verbatim (no
// trimming, no comment lines), so a name starting with "#" or ";" or ending
// in a space is listed as it is. Such a list cannot hold a name with a line
// break; its writer must refuse those names.
std::vector<std::string> probeArgs(const RcloneTarget& target);
// The folders directly in a folder, one a line, each ending in "/".
std::vector<std::string> folderListArgs(const RcloneTarget& target, const std::string& folder);
std::vector<std::string> copyArgs(const RcloneTarget& target, const std::string& src,
                                  const std::string& dst,
                                  const std::optional<std::string>& filesFrom = std::nullopt);
std::vector<std::string> checkArgs(const RcloneTarget& target, const std::string& src,
                                   const std::string& dst,
                                   const std::optional<std::string>& filesFrom = std::nullopt);
std::vector<std::string> copytoArgs(const RcloneTarget& target, const std::string& src,
                                    const std::string& dst);
// The MD5 of each file of `listed` (a file list, one path below `root` a
// line), one "<hash>  <path>" line each on standard output; a listed file
// that is not there is left out. The files are read back whole, except from
// an S3 bucket, whose own record of each object's MD5 is what rclone's check
// of it compares too (unless the target's checks download).
std::vector<std::string> md5sumArgs(const RcloneTarget& target, const std::string& root, const std::string& listed);
// The target is an S3 bucket.
bool isS3(const RcloneTarget& target);
// The files `listed` (a file list, one path below `src` a line) of a local
// folder into the same places below `dst`, each replaced when it differs:
// what copytoArgs does for one file, for many files in one run.
std::vector<std::string> copyListedArgs(const RcloneTarget& target, const std::string& src, const std::string& dst,
                                        const std::string& listed);
// Deletes from `dst` the files `listed` (a file list, one path below `dst` a
// line), each on its own: no folder is removed, nothing unlisted is touched.
std::vector<std::string> deleteListedArgs(const RcloneTarget& target, const std::string& dst,
                                          const std::string& listed);
// Moves the files of a local folder matching `include` (an rclone filter
// pattern) into `dst`.
std::vector<std::string> moveArgs(const RcloneTarget& target, const std::string& src, const std::string& dst,
                                  const std::string& include);

// The statistics object of one JSON log line, if it is one.
std::optional<Stats> parseStats(std::string_view line);
// The message of one JSON log line at level "error" or "critical"; an error
// about one file is "<path>: <message>".
std::optional<std::string> errorMessage(std::string_view line);
// Why a run of rclone failed, in its own words: the line it ends a failed
// run with ("Failed to copy: …", its date stamp taken off), else the last
// message it gave at level "error" or "critical"; none when it said neither.
std::optional<std::string> failureReason(std::string_view output);
// Whether the line a failed check ended with says that it compared the files
// and found differences ("Failed to check: 2 differences found"), rather
// than that it could not compare them.
bool foundDifferences(std::string_view output);
// How a run of rclone that did not succeed ended, for a log line: its own
// reason when it gave one, else "rclone was ended by signal 9 (Killed)",
// "rclone ran past its time limit and was stopped" or "rclone exited with
// status 2". A run ended by a signal is always told as such, whatever it
// printed before.
std::string failureText(std::string_view output, int status, bool timedOut);
// Whether a run's exit status says that a signal ended it (128 + signal).
bool endedBySignal(int status);
// The lines of a run's output worth keeping in a log: all but the per-file
// lines at level "debug" or "info" and the statistics.
std::string loggableOutput(std::string_view output);
// The messages of a check's output saying files could not be compared.
std::vector<std::string> checkWarnings(std::string_view output);
// The source files and folders that rclone's output says it left out as
// duplicates of another name ("Duplicate object found in source - ignoring"):
// what it names was neither copied nor checked.
std::vector<std::string> ignoredSources(std::string_view output);

}  // namespace ferrow::RcloneRunner
