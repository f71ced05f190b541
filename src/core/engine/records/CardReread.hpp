#pragma once
// A card file read again from the card itself and its bytes hashed
// (SHA-256): the second read that proves the copy, and the read just before
// a deletion where the card could not be watched. Every byte must come from
// the card's device, never from the page cache the first read filled: the
// kernel answers a read from the cache wherever it holds the pages, a direct
// read (O_DIRECT) among them when its request runs past the end of the file
// (which the last request of every file does). So what the cache holds of
// the file is let go first and shown gone (mincore), and only then is the
// file read, past the cache where its file system allows it. On a FUSE file
// system the serving process reads the card's image or device through the
// cache too: what the cache holds of those is let go and shown gone as well,
// one file of that file system at a time. A file whose bytes cannot be
// shown to come from the device gives no digest: it proves nothing. A file
// system held in memory (tmpfs, ramfs) has no device; its pages are its
// medium, and are read as they are.
//
// A file is opened below its card folder one name at a time, none of them
// followed if it is a link; names are data, never options.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ferrow {

class AlignedBuffer;

class CardReread {
public:
    // Where a file's bytes came from.
    enum class Way {
        none,       // not read whole: a link, not a regular file, a read error, a stop
        device,     // the card's device, every byte: nothing of the file was cached when it was read
        memory,     // a file system without a device (tmpfs, ramfs): its pages are its medium
        unreached,  // pages of it, or of what a FUSE file system reads it from, could not be let go: no digest
    };
    struct Reading {
        std::optional<std::string> sha256;  // only when every byte came from the card
        Way way = Way::none;
        bool direct = false;                // read past the page cache (O_DIRECT)
    };

    // The SHA-256 of the bytes of the file at `relative` below `folder`,
    // read now from the card; none when any name on the way is a link, the
    // file is not a regular file, cannot be read whole or not from the card
    // itself, or `stop` says so between two reads.
    static std::optional<std::string> readNow(const std::filesystem::path& folder, const std::string& relative,
                                              const std::function<bool()>& stop = {});
    // The same, with the way its bytes were read.
    static Reading read(const std::filesystem::path& folder, const std::string& relative,
                        const std::function<bool()>& stop = {});
    // The same into the caller's buffer (aligned, for direct reads), telling
    // `onBytes` of every block read. With `firstReadsEndedBy`, the moment by
    // which every earlier read of the card's files had ended (the copy's,
    // for the proof that follows it): what a FUSE file system reads from,
    // once let go after that moment, holds only bytes read from the device
    // since, and is not let go again for each file.
    static Reading read(const std::filesystem::path& folder, const std::string& relative,
                        const std::function<bool()>& stop, AlignedBuffer& buffer,
                        const std::function<void(std::uint64_t)>& onBytes,
                        std::optional<std::chrono::steady_clock::time_point> firstReadsEndedBy = std::nullopt);

    // What else a caller takes of the bytes of the same read: each block as
    // it is read, in order, and then the open file, once its end is reached
    // and before it is closed, read through the cache from then on (a
    // file's media may have to be read at offsets its own tables give).
    struct Taker {
        std::function<void(const unsigned char* data, std::size_t size)> block;
        std::function<void(int fd)> end;
    };
    static Reading read(const std::filesystem::path& folder, const std::string& relative,
                        const std::function<bool()>& stop, AlignedBuffer& buffer, const Taker& taker,
                        std::optional<std::chrono::steady_clock::time_point> firstReadsEndedBy = std::nullopt);

    // Lets go of what the system holds of the file at `relative` below
    // `folder` (on FUSE, of what its driver reads it from too), so that the
    // next read of it by anyone comes from the card's device; true once
    // every page of it was seen gone (and for a card held in memory, whose
    // pages are its medium). False for a link or anything not a regular
    // file, and where its pages would not go.
    static bool letGoOf(const std::filesystem::path& folder, const std::string& relative);

private:
    static Reading readTaking(const std::filesystem::path& folder, const std::string& relative,
                              const std::function<bool()>& stop, AlignedBuffer& buffer,
                              const std::function<void(std::uint64_t)>& onBytes, const Taker& taker,
                              std::optional<std::chrono::steady_clock::time_point> firstReadsEndedBy);
};

}  // namespace ferrow
