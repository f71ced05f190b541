#pragma once
// The content of one file, as two digests taken in one read: SHA-256, which
// proves the bytes, and MD5, which is what a destination (an S3 object's
// ETag, rclone's hash of a folder) can tell of a file without handing it
// back. Links are never followed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ferrow {

struct ContentHash {
    std::string sha256;  // 64 lowercase hex digits
    std::string md5;     // 32 lowercase hex digits

    // Both digests of the regular file at `path`; none when it is a link or
    // not a regular file, cannot be read whole, or `stop` says so between
    // two reads.
    static std::optional<ContentHash> ofFile(const std::filesystem::path& path,
                                             const std::function<bool()>& stop = {});
    // Both digests of the regular file open at `fd`, read from where the
    // descriptor stands to its end; the descriptor stays open.
    static std::optional<ContentHash> ofOpenFile(int fd, const std::function<bool()>& stop = {});

    friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

}  // namespace ferrow
