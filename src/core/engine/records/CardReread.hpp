#pragma once
// The card read once more before its files are deleted: every file that is
// to leave the card is opened again and its bytes hashed (SHA-256), on a
// thread of its own, so that the reading overlaps the upload and the
// deletion finds each result ready, or waits for it. The bytes come from
// the card itself: a file is read past the page cache (O_DIRECT) where its
// file system allows it, so that nothing the system holds of it counts and
// the reading neither competes for memory with the upload nor has its
// readahead pushed out before use when memory is short; elsewhere what the
// cache holds of the file is let go first and it is read through the cache.
//
// A file is opened below its card folder one name at a time, none of them
// followed if it is a link; names are data, never options.

#include <condition_variable>
#include <cstddef>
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

class AlignedBuffer;

class CardReread {
public:
    // A card file: its card folder, and its path relative to that folder.
    struct File {
        std::filesystem::path folder;
        std::string relative;
    };

    // How a file's bytes were read.
    enum class Way {
        direct,  // past the page cache, every byte
        cached,  // through the cache, its pages let go first (the file system refused direct reads)
    };
    struct Reading {
        std::optional<std::string> sha256;
        Way way = Way::cached;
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
    // is read now. A folder is the same with or without "." parts and a
    // closing "/".
    std::optional<std::string> sha256(const std::filesystem::path& folder, const std::string& relative) const;

    // Files read so far, those given and those read on request: each file
    // given is read once, whoever asks for it.
    std::size_t filesRead() const;

    // Reads one file below `folder` now, as above; none when any name on
    // the way is a link, the file is not a regular file, cannot be read
    // whole, or `stop` says so between two reads.
    static std::optional<std::string> readNow(const std::filesystem::path& folder, const std::string& relative,
                                              const std::function<bool()>& stop = {});
    // The same, with the way its bytes were read.
    static Reading read(const std::filesystem::path& folder, const std::string& relative,
                        const std::function<bool()>& stop = {});

private:
    using Key = std::pair<std::string, std::string>;

    static Key keyOf(const std::filesystem::path& folder, const std::string& relative);
    static Reading readWith(const std::filesystem::path& folder, const std::string& relative,
                            const std::function<bool()>& stop, AlignedBuffer& buffer);
    void readAll(const std::stop_token& own);

    const std::vector<File> files_;
    const std::stop_token runStop_;
    std::set<Key> listed_;
    mutable std::mutex lock_;
    mutable std::condition_variable done_;
    std::map<Key, std::optional<std::string>> results_;
    mutable std::size_t filesRead_ = 0;
    bool finished_ = false;
    // Last, so that it is stopped and joined before the rest goes.
    std::jthread thread_;
};

}  // namespace ferrow
