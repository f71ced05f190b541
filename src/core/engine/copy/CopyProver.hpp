#pragma once
// The proof of the copy, begun while the copy goes on: each staged file the
// copy has finished is read back from the disk on a few threads, as PASS 2
// reads it, and compared with the digest the copy took of the card's bytes,
// so that little is left to prove once the card's last byte is copied. What
// it proves is only a head start: PASS 2 takes a file as proved by it only
// while the staged file is still the one read (the same device, inode,
// size and times) and against the same digest, and reads every other file
// itself. Nothing found here fails anything.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/DiskVerify.hpp"

namespace ferrow {

class CopyProver {
public:
    // Proves files below `stagedRoot` against card digests of `kind`; with
    // `bypassCache` off the staged files are read through the page cache.
    CopyProver(std::string stagedRoot, DiskVerify::DigestKind kind, bool bypassCache, int workers = kWorkers);
    // Takes no more files and waits only for the reads under way.
    ~CopyProver();
    CopyProver(const CopyProver&) = delete;
    CopyProver& operator=(const CopyProver&) = delete;

    // The copy has finished the file at `rel` (below the staged root), from
    // card bytes of digest `cardDigest`: no more is written to it. A name
    // that is absolute or steps out of the root is not taken.
    void copied(std::string rel, std::string cardDigest);

    // Waits until every file handed has been read, then hands over what was
    // proved, by relative path. Takes no more files after.
    [[nodiscard]] std::map<std::string, DiskVerify::EarlierProof> finish();

    static constexpr int kWorkers = 3;

private:
    struct Item {
        std::string rel;
        std::string cardDigest;
        std::uint64_t seq = 0;  // 1 for the first file handed, and so on
    };

    void work(std::stop_token stop);
    // Makes sure a flush of the staged file system began after the file
    // `seq` was handed: the first thread to need one flushes, the others
    // wait for it.
    void flushSince(int fd, std::uint64_t seq);

    std::string root_;
    DiskVerify::DigestKind kind_;
    bool bypass_;

    std::mutex lock_;
    std::condition_variable_any wake_;
    std::deque<Item> queue_;
    std::map<std::string, DiskVerify::EarlierProof> proven_;
    std::uint64_t handed_ = 0;
    bool closing_ = false;  // no more files come: the workers end once the queue is empty

    std::mutex flushLock_;
    std::uint64_t flushedUpTo_ = 0;  // every file up to this one was handed before the last flush began

    std::vector<std::jthread> workers_;
};

}  // namespace ferrow
