#pragma once
// What a FUSE file system serves its files from: the card's image or device
// (fusefat, exfat-fuse) or the files beneath a passthrough, as the process
// serving it holds them open. That process reads them through this system's
// page cache, so a read of a FUSE file reaches the card only when what the
// cache holds of them is let go too.
//
// The serving process is the one holding /dev/fuse open for the file
// system's connection (its descriptor's "fuse_connection" in
// /proc/PID/fdinfo); what it holds open is reached through /proc/PID/fd,
// where this process may look (its own user's, or any as root).

#include <optional>
#include <vector>

namespace ferrow {

class FuseSources {
public:
    FuseSources() = default;
    ~FuseSources();
    FuseSources(FuseSources&& other) noexcept : fds_(std::move(other.fds_)) { other.fds_.clear(); }
    FuseSources& operator=(FuseSources&&) = delete;
    FuseSources(const FuseSources&) = delete;
    FuseSources& operator=(const FuseSources&) = delete;

    // Whether the open file lies on a FUSE file system.
    static bool onFuse(int fd);
    // The regular files and block devices the process serving the open
    // file's FUSE file system holds open now, each opened again for reading;
    // none when no serving process can be found or nothing it holds can be
    // opened. Ask it while the FUSE file is open: a passthrough holds the
    // file beneath it open only then.
    static std::optional<FuseSources> of(int fd);

    // The descriptors, owned by this object.
    const std::vector<int>& fds() const { return fds_; }

private:
    std::vector<int> fds_;
};

}  // namespace ferrow
