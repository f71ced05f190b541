#pragma once
// A card file read again from the card itself and its bytes hashed
// (SHA-256): the second read that proves the copy, and the read just before
// a deletion where the card could not be watched. The bytes come from the
// card: a file is read past the page cache (O_DIRECT) where its file system
// allows it, so that nothing the system holds of it counts and the reading
// does not compete for memory with the rest of the run; elsewhere what the
// cache holds of the file is let go first and it is read through the cache.
//
// A file is opened below its card folder one name at a time, none of them
// followed if it is a link; names are data, never options.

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
    // How a file's bytes were read.
    enum class Way {
        direct,  // past the page cache, every byte
        cached,  // through the cache, its pages let go first (the file system refused direct reads)
    };
    struct Reading {
        std::optional<std::string> sha256;
        Way way = Way::cached;
    };

    // The SHA-256 of the bytes of the file at `relative` below `folder`,
    // read now; none when any name on the way is a link, the file is not a
    // regular file, cannot be read whole, or `stop` says so between two
    // reads.
    static std::optional<std::string> readNow(const std::filesystem::path& folder, const std::string& relative,
                                              const std::function<bool()>& stop = {});
    // The same, with the way its bytes were read.
    static Reading read(const std::filesystem::path& folder, const std::string& relative,
                        const std::function<bool()>& stop = {});
    // The same into the caller's buffer (aligned, for direct reads), telling
    // `onBytes` of every block read.
    static Reading read(const std::filesystem::path& folder, const std::string& relative,
                        const std::function<bool()>& stop, AlignedBuffer& buffer,
                        const std::function<void(std::uint64_t)>& onBytes);

    // What else a caller takes of the bytes of the same read: each block as
    // it is read, in order, and then the open file, once its end is reached
    // and before it is closed, read through the cache from then on (a
    // file's media may have to be read at offsets its own tables give).
    struct Taker {
        std::function<void(const unsigned char* data, std::size_t size)> block;
        std::function<void(int fd)> end;
    };
    static Reading read(const std::filesystem::path& folder, const std::string& relative,
                        const std::function<bool()>& stop, AlignedBuffer& buffer, const Taker& taker);

private:
    static Reading readTaking(const std::filesystem::path& folder, const std::string& relative,
                              const std::function<bool()>& stop, AlignedBuffer& buffer,
                              const std::function<void(std::uint64_t)>& onBytes, const Taker& taker);
};

}  // namespace ferrow
