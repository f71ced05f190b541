#pragma once
// What one exiftool write left in its files. exiftool ends with status 0
// when it drops an assignment it cannot write (a tag it does not know, a
// struct given as one value, a value outside a closed list): it only warns.
// So a write counts as done only where exiftool wrote the file and said
// nothing about any assignment; where it warned, the file's tags are read
// back and only what is there counts.
//
// The cause of a failure is taken from all of exiftool's lines, its errors
// before its warnings; an error writing a file on a disk without room for
// it says so ("No space left on device"), since exiftool does not.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/JSONValue.hpp"
#include "foundation/ProcessRunner.hpp"

namespace ferrow {

struct WriteCheck {
    // One assignment in the form exiftool takes it: "-" + tag + "#=" +
    // value (the raw value, never converted through exiftool's print table).
    struct Assignment {
        std::string tag;    // "XMP-xmpDM:VideoFrameSizeW"
        std::string value;  // "3840"

        std::string argument() const { return "-" + tag + "#=" + value; }
        // The tag's name without its group, the key of a read-back.
        std::string name() const;
        friend bool operator==(const Assignment&, const Assignment&) = default;
    };

    std::vector<std::string> landed;  // files written whole, in the order given
    std::vector<std::string> missed;  // files whose stamps did not all land
    // Files exiftool cannot write at all, for what they are (not a valid
    // file of their kind, a kind it cannot write): logged, but no failure
    // of the run's stamping. The footage is what the card held.
    std::vector<std::string> unwritable;
    std::string cause;                // why, when something was missed
    // Why each missed file missed, by its path: the error exiftool gave for
    // that file, else what the run said that names no other file.
    std::map<std::string, std::string> causes;

    bool complete() const { return missed.empty(); }
    // The missed file's own cause (`cause` for a file not noted).
    const std::string& causeFor(const std::string& file) const;

    // A run over `files`, with `errored` the files exiftool listed as giving
    // errors (its "-efile" list). A run that did not reach its end (timed
    // out, stopped, not started) missed every file; a warning that an
    // assignment was dropped misses every file the run wrote.
    static WriteCheck ofRun(const ProcessResult& run, const std::vector<std::string>& files,
                            const std::set<std::string>& errored);

    // The arguments of a list of assignments, in order.
    static std::vector<std::string> arguments(const std::vector<Assignment>& assignments);

    // Whether a write of one file needs its tags read back: it ran to its
    // end but did not report one file updated without a warning.
    static bool needsReadBack(const ProcessResult& write);
    // Whether a write of `files` files ran to its end, reported them all
    // updated, and printed no warning nor error.
    static bool updatedAll(const ProcessResult& write, std::size_t files);
    // The assignments a read-back ("-j -n" of the assigned tags, one object
    // for the file) does not hold with their value. A value matches as the
    // same text, or as the same number where both read as numbers.
    static std::vector<Assignment> notLanded(const JSONObject& readBack, const std::vector<Assignment>& assignments);
    // The arguments of that read-back, before the file's path.
    static std::vector<std::string> readBackArguments(const std::vector<Assignment>& assignments);

    // Why a run failed: its first error line, else its first warning, else
    // its first line; "No space left on device" for an error writing a file
    // whose folder has no room left for it; "timed out" for a run stopped
    // by its deadline; "exiftool was stopped" for one ended by a signal.
    static std::string causeOf(const ProcessResult& run);
    // The same, from only these of its lines.
    static std::string causeAmong(const ProcessResult& run, const std::vector<std::string>& lines);
    // Whether an error line says the file itself cannot be written.
    static bool isFormatError(const std::string& line);
    // The number exiftool gives on its summary line "<n> <phrase>"
    // ("files failed condition"); 0 without one.
    static long long countOf(const std::string& output, const std::string& phrase);
    // The warnings of a run that say an assignment was dropped.
    static std::vector<std::string> droppedWarnings(const ProcessResult& run);
};

}  // namespace ferrow
