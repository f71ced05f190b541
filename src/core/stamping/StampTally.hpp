#pragma once
// The files of a run whose stamps did not all land, each with the first
// cause found for it. Every stamping step of a run adds to one tally; the
// run's verdict says how many files went up without their stamps, and why.

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ferrow {

class StampTally {
public:
    // Notes a file whose stamps did not all land; a file noted again keeps
    // its first cause.
    void missed(const std::string& path, const std::string& cause);

    // The number of files noted, in all or below one folder.
    std::size_t count() const;
    std::size_t countBelow(const std::string& folder) const;
    // The cause most of the files share (on a tie, the one that reached
    // that number first); empty when nothing was noted.
    std::string cause() const;
    // The files noted, in the order noted.
    std::vector<std::string> files() const;
    // A noted file's cause; empty for a file not noted.
    std::string causeOf(const std::string& path) const;
    // Whether every file noted has the same cause.
    bool oneCause() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> causes_;
    std::vector<std::string> order_;
};

}  // namespace ferrow
