#pragma once
// The iCloud download step of a folder-card run: finds the folder's
// cloud-only files, refuses at once when this machine lacks the room, else
// downloads them in the background while the run's early steps go on. The
// run joins it just before its copy passes.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/discovery/CloudFiles.hpp"
#include <thread>

#include "platform/CloudFileService.hpp"

namespace ferrow {

class CardSession;

class CloudDownload {
public:
    // What the step works with; the defaults are the system's.
    struct Environment {
        std::shared_ptr<CloudFileService> service = CloudFileService::system();
        CloudFiles::Fetch fetch;  // none: the system fetcher over `service`
        double tickSeconds = 1;   // between two progress events
    };

    // Scans the session's folder and writes "folder_cloud_scan". None when
    // nothing is cloud-only; otherwise the download, already under way (or
    // refused for space, with its reason set).
    static std::shared_ptr<CloudDownload> start(const std::shared_ptr<CardSession>& session, const std::string& folder,
                                                const Environment& environment);
    static std::shared_ptr<CloudDownload> start(const std::shared_ptr<CardSession>& session, const std::string& folder);

    CloudDownload() = default;
    // Cancels a download still going and waits for its threads.
    ~CloudDownload();
    CloudDownload(const CloudDownload&) = delete;
    CloudDownload& operator=(const CloudDownload&) = delete;

    // Blocks until the download has ended. None when every file is present,
    // else the sentence to show the pilot.
    std::optional<std::string> join();

    const std::shared_ptr<CloudFiles::Cancel> cancel = std::make_shared<CloudFiles::Cancel>();
    // Set when the download ends, or at once when there is no room; read
    // after join().
    std::optional<CloudFiles::Outcome> outcome;
    std::optional<std::string> reason;

private:
    void enter();
    void leave();

    std::mutex groupLock_;
    std::condition_variable groupDone_;
    int entered_ = 0;
    // Owned by this object and holding only a plain pointer to it, so the
    // object is never let go from one of them.
    std::jthread ticker_;      // one progress event a tick
    std::jthread downloader_;  // fetches the files
    // The session's cancel cancels the download.
    std::optional<std::stop_callback<std::function<void()>>> stopOnCancel_;
};

}  // namespace ferrow
