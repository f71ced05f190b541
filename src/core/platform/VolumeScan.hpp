#pragma once
// Listing the volumes folder, guarded so that a stalled mount never blocks
// the caller longer than a fixed time.

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace ferrow::VolumeScan {

// Longest wait for one listing.
inline constexpr double timeoutSec = 3.0;

using Names = std::set<std::string>;
using Lister = std::function<Names()>;

// The volume names in `volumesDir`: its folders and links to folders, names
// beginning with "." left out. A folder that cannot be read lists as empty.
Names list(const std::string& volumesDir);

// Runs a lister on its own thread and waits for it at most `timeout`
// seconds. At most one lister is outstanding at a time: while an earlier
// one is still stuck (a hung mount), a scan starts no new thread and reports
// a time-out at once. A late result is dropped.
class Guarded {
public:
    Guarded(Lister lister, double timeout = timeoutSec);

    // The lister's names, or none when it timed out or an earlier one is
    // still running.
    std::optional<Names> operator()() const;

    // True while a lister thread is running.
    bool busy() const;

private:
    std::string key_;  // shared by copies: one outstanding lister among them
    Lister lister_;
    double timeout_;
};

}  // namespace ferrow::VolumeScan
