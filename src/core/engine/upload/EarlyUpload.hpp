#pragma once
// The sending of a folder's lanes begun while the card is read a second
// time. Once the steps on a staged copy have ended (its files stamped, its
// lanes routed), its destination is surveyed, its uploading markers go up
// and each lane's files are sent with rclone copy, on a thread of its own.
// Each lane whose copy succeeded is then checked there (the check pass 3
// runs, with its arguments and its reading of the report), still under
// PASS 2. None of it counts until the folder's proof holds: pass 3 then
// takes that check's outcome for the lane (only what it listed as
// matching counts, and the footage chain ties the destination's MD5 to the
// proven content as before) when the lane's files are the same and none of
// the staged files changed since before the check; otherwise it checks
// again. The done marker, the ledgers and the verdict wait for the proof.
//
// A folder whose proof fails, or whose early sending the run does not take
// up (the run was stopped, or pass 3 sends another list), has the files
// this run sent removed from the destination again, each only while the
// destination still holds what was sent (rclone's check lists it as
// matching the staged file): nothing unproven is left there, and a later
// run's "--immutable" copy never meets a copy of ours it would refuse.

#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/upload/DestinationSurvey.hpp"
#include "engine/upload/LaneUpload.hpp"
#include "engine/upload/UploadMarkers.hpp"
#include "foundation/FileIdentity.hpp"

namespace ferrow {

class CardSession;
struct FolderFindings;

class EarlyUpload {
public:
    // `heartbeatInterval`: how often the early uploading markers are
    // rewritten until pass 3 takes them over.
    EarlyUpload(std::shared_ptr<CardSession> session, double heartbeatInterval = 300);
    ~EarlyUpload();
    EarlyUpload(const EarlyUpload&) = delete;
    EarlyUpload& operator=(const EarlyUpload&) = delete;

    // Whether a folder may be sent before its proof: a destination in the
    // receiving layout (the catalog layout files each file on its own), a
    // walked card folder, and no stamp left to write into its files
    // (`missionPending`: the pilot's mission is still to be embedded).
    static bool eligible(const CardSession& session, const FolderFindings& found, bool missionPending);

    // On the thread the steps on the copy ran on, once they ended: what is
    // needed of `found` is taken now, the rest runs on a thread of its own.
    void start(const std::filesystem::path& src, const std::filesystem::path& localDCIM, const FolderFindings& found);

    // Where the folder's upload was surveyed to go, when every lane of it
    // was sent early (waits for that); none otherwise.
    std::optional<DestinationSurvey::Chosen> chosen(const std::filesystem::path& src);
    // The uploading markers written early; their heartbeats end now (waits
    // for every sending).
    std::vector<UploadMarkers::MarkerTarget> takeMarkers();
    struct Taken {
        // Exactly these files went there early with a copy that succeeded.
        bool sent = false;
        // Their check there, run right after that copy and passed, when no
        // staged file of them changed since before it.
        std::optional<LaneUpload::LaneCheck> checked{};
        // That check passed, but a staged file changed since: it cannot
        // stand for the check.
        bool changed = false;
    };
    // Pass 3 is about to send `files` (below the staged folder's parent) to
    // `dst`: what went there early (waits for it). Every listed file is
    // taken either way: it is pass 3's to check, and never withdrawn.
    Taken take(const std::string& dst, const std::vector<std::string>& files);
    // Pass 3's check of what it took failed (or was cut short by a stop):
    // the files are not proven there and go back to being withdrawn.
    void giveBack(const std::string& dst, const std::vector<std::string>& files);

    // The folder's proof failed (the staged copy is still as the steps left
    // it): waits for its sending, then withdraws every file of it sent.
    void withdraw(const std::filesystem::path& src);
    // Withdraws every file sent early that pass 3 did not take.
    void withdrawUntaken();

private:
    struct Lane {
        std::string dst;
        std::vector<std::string> files;  // below the staged folder's parent
        bool copied = false;             // the copy succeeded
        // The check that passed after the copy, and each file's identity
        // from before it (in the order of `files`), unchanged when it ended.
        std::optional<LaneUpload::LaneCheck> checked{};
        std::vector<FileIdentity> identities{};
        // Pass 3 took every file of the lane, or those in `taken`.
        bool allTaken = false;
        std::set<std::string> taken{};
    };
    struct Folder {
        std::filesystem::path src;
        std::filesystem::path localDCIM;
        std::vector<Lane> lanes;
        std::optional<DestinationSurvey::Chosen> chosen;
        std::vector<UploadMarkers::MarkerTarget> markers;
        std::unique_ptr<UploadMarkers::Heartbeat> heartbeat;
        bool withdrawn = false;
        std::jthread thread;
    };
    void send(Folder& folder, const FolderFindings& trimmed);
    // Checks a lane just copied; true when the check passed with the staged
    // files unchanged throughout.
    bool check(const Folder& folder, Lane& lane, const std::string& filesFrom);
    // Waits for the folder's sending (the run's thread only).
    static void wait(Folder& folder);
    // `sent`: how the log line goes on after "that this run sent ".
    void withdrawFiles(Folder& folder, bool untakenOnly, const std::string& sent);
    Folder* find(const std::filesystem::path& src);

    std::shared_ptr<CardSession> session_;
    double heartbeatInterval_;
    std::mutex lock_;
    std::list<Folder> folders_;
};

}  // namespace ferrow
