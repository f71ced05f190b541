#pragma once
// The card read once more before its files are deleted: every file that is
// to leave the card is opened again and its bytes hashed (SHA-256), on a
// thread of its own, so that the reading overlaps the upload and the
// deletion finds each result ready, or waits for it. What the system
// cache holds of a file is let go before it is read, so the bytes come from
// the card itself.
//
// A file is opened below its card folder one name at a time, none of them
// followed if it is a link; names are data, never options.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ferrow {

class CardReread {
public:
    // A card file: its card folder, and its path relative to that folder.
    struct File {
        std::filesystem::path folder;
        std::string relative;
    };

    // Starts reading the files, in order. `runStop` ends the reading early,
    // as does the reread's own end.
    CardReread(std::vector<File> files, std::stop_token runStop = {});
    // Stops the reading and waits for its thread.
    ~CardReread();
    CardReread(const CardReread&) = delete;
    CardReread& operator=(const CardReread&) = delete;

    // The SHA-256 of the file's bytes as read again; none when the file
    // could not be read whole, or the reading was stopped before it. Waits
    // until the reading is done with the file; a file not among those given
    // is read now.
    std::optional<std::string> sha256(const std::filesystem::path& folder, const std::string& relative) const;

    // Reads one file below `folder` now, as above; none when any name on
    // the way is a link, the file is not a regular file, cannot be read
    // whole, or `stop` says so between two reads.
    static std::optional<std::string> readNow(const std::filesystem::path& folder, const std::string& relative,
                                              const std::function<bool()>& stop = {});

private:
    using Key = std::pair<std::string, std::string>;

    void readAll(const std::stop_token& own);

    const std::vector<File> files_;
    const std::stop_token runStop_;
    std::set<Key> listed_;
    mutable std::mutex lock_;
    mutable std::condition_variable done_;
    std::map<Key, std::optional<std::string>> results_;
    bool finished_ = false;
    // Last, so that it is stopped and joined before the rest goes.
    std::jthread thread_;
};

}  // namespace ferrow
