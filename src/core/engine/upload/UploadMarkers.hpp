#pragma once
// Marker files in the destination folders of a card, for an outside filing
// tool: ".ferrow.uploading" while an upload runs (rewritten by a heartbeat)
// and ".ferrow.done" once every folder of the card went up cleanly. After a
// run to a local folder, the "._" files that macOS leaves on foreign volumes
// are tidied from the folders written.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/StoppableThread.hpp"

namespace ferrow {

class CardSession;

namespace UploadMarkers {

inline constexpr std::string_view uploading = ".ferrow.uploading";
inline constexpr std::string_view done = ".ferrow.done";

// A destination folder (an rclone path as DestinationCheck::destination
// gives it) and the lane it belongs to.
struct MarkerTarget {
    std::string dest;
    std::string role;

    bool operator==(const MarkerTarget&) const = default;
};

// "ferrow " + name + "\n".
std::string content(std::string_view name);
// dest without one trailing "/", then "/" + name.
std::string markerPath(std::string_view dest, std::string_view name);

// Appends the pair unless an equal one is already listed.
void addSentinel(std::vector<MarkerTarget>& list, const MarkerTarget& target);

// Writes one marker into a destination folder with rclone; true when it
// arrived. A failure is only an "info" line.
[[nodiscard]] bool writeSentinel(CardSession& session, std::string_view dest, std::string_view name,
                                 std::string_view role = "");

// Writes the marker `name` into the folder of every target, in list order as
// far as the log tells: the same lines, in the same order, as writeSentinel
// for each target in turn. The markers go up together in one rclone run;
// when that run fails (or the folders cannot be named below the
// destination's root), each marker is written again on its own, so every
// failure is told for its folder. True only when every marker arrived.
[[nodiscard]] bool writeSentinels(CardSession& session, const std::vector<MarkerTarget>& targets,
                                  std::string_view name);

// Rewrites ".ferrow.uploading" at every target every `interval` seconds on a
// thread of its own. stop() wakes the thread, lets a round of rewrites that
// is under way finish, and joins it: once stop() returns, no uploading
// marker can be written any more, so a done marker written after it is
// never followed by an uploading one.
class Heartbeat {
public:
    // Posts a heartbeat event, then starts the thread.
    static std::unique_ptr<Heartbeat> start(std::shared_ptr<CardSession> session, std::vector<MarkerTarget> targets,
                                            double interval);
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    void stop();

private:
    Heartbeat() = default;

    StoppableThread thread_;
};

// For a local destination: deletes the "._*" files below each distinct
// folder (no link below it is followed); returns the number of folders
// tidied. A folder that does not exist is passed over quietly. 0 for a
// remote target or none.
int removeAppleDouble(CardSession& session, const std::vector<std::string>& folders);

}  // namespace UploadMarkers

}  // namespace ferrow
