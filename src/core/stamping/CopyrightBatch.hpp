#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stamping/NotesFolder.hpp"
#include "stamping/StampTools.hpp"
#include "stamping/Want.hpp"

namespace ferrow {

// One batch of the copyright step's files written: a file known to carry a
// copyright takes the mission alone, a file known to lack one the copyright
// and the mission, and the rest are left to exiftool's condition. Each run
// names the files it could not write ("-efile"); a run that did not reach
// its end leaves its files unknown, so missed.
class CopyrightBatch {
public:
    // The writes the copyright step settled, by path (a want's path keyed by
    // a view of it): a file with a copyright write, a file with a mission
    // write or none, for one that carries a copyright.
    using Settled = std::unordered_map<std::string_view, const Want*>;
    // What every batch of a folder writes.
    struct Writes {
        std::string copyright;               // the copyright's text
        std::vector<std::string> stamp;      // the copyright and the mission
        std::vector<std::string> mission;    // the mission alone
    };

    CopyrightBatch(const StampTools& tools, const NotesFolder& notes, const Writes& writes,
                   std::vector<std::string> paths, double timeout);

    // With `settled`, the writes of the files it holds are those settled,
    // and only the files it lacks are written here.
    void write(const Settled* settled);
    // Says what the batch missed, if anything; true when it did.
    bool report() const;

    long long copyrights() const { return copyrights_; }
    long long missions() const { return missions_; }

private:
    // Each run's files are shared out to the writer's workers, a part each,
    // side by side; every part is checked as a run of its own.
    struct Part {
        std::vector<std::string> files;
        std::optional<std::string> errors, listed;
        ProcessResult result;
    };

    // Whether each file already carries a copyright, from the run's own read
    // where the reader keeps one.
    void sort(const Settled* settled);
    long long takeSettled(const std::vector<const Want*>& wants);
    WriteCheck check(const ProcessResult& r, const std::vector<std::string>& runFiles,
                     const std::optional<std::string>& errors, bool withCopyright);
    std::vector<Part> inParts(const std::vector<std::string>& runFiles, const std::string& kind, bool listing,
                              const std::function<std::vector<std::string>(const Part&)>& argumentsOf) const;
    void writeLacking();
    // The rest is left to exiftool's condition. Run B (the files without a
    // copyright get it and the mission) notes the files that fail its
    // condition: those, and only those, carry a copyright.
    void writeUnknown();
    void takeUnknownPart(const Part& part);
    // Run A: the mission alone for the files that carry a copyright.
    void writeCarrying();

    const StampTools& tools_;
    const NotesFolder& notes_;
    const Writes& writes_;
    const std::vector<std::string> paths_;
    const double timeout_;
    const bool withMission_;

    std::vector<std::string> lacking_, carrying_, unknown_;
    // With settled writes: the files of each kind whose write is done.
    std::vector<const Want*> lackingSettled_, carryingSettled_;
    std::vector<std::string> missed_, unwritable_;
    std::map<std::string, std::string> missedCause_;  // each missed file's own
    std::string cause_;
    long long copyrights_ = 0, missions_ = 0;
};

}  // namespace ferrow
