#pragma once
// The sending of a folder's lanes begun while the card is read a second
// time. Once the steps on a staged copy have ended (its files stamped, its
// lanes routed), its destination is surveyed, its uploading markers go up
// and each lane's files are sent with rclone copy, on a thread of its own.
// None of it counts as proof: pass 3 still checks every file at the
// destination once every file is proven by its two reads, and only what
// that check lists as matching is proven; the done marker, the ledgers and
// the verdict wait for it as before.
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
#include "engine/upload/UploadMarkers.hpp"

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
    // Pass 3 is about to send `files` (below the staged folder's parent) to
    // `dst`: true when exactly these went there early with a copy that
    // succeeded (waits for it). Every listed file is taken either way: it is
    // pass 3's to check, and never withdrawn.
    bool take(const std::string& dst, const std::vector<std::string>& files);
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
