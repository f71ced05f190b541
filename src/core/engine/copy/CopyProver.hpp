#pragma once
// The proof of the copy, begun while the copy goes on: each staged file the
// copy has written is read back from the disk on a few threads, as PASS 2
// reads it (a batch at a time, each batch written back to the disk by one
// flush), and compared with the digest the copy took of the card's bytes,
// so that little is left to prove once the card's last byte is copied. What
// it proves is only a head start: PASS 2 takes a file as proved by it only
// while the staged file is still the one read (the same device, inode,
// size and times) and against the same digest, and reads every other file
// itself. Nothing found here fails anything.

#include <atomic>
#include <chrono>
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

    // The copy has read the file at `rel` (below the staged root) from card
    // bytes of digest `cardDigest`. Its writer may lag behind its reader:
    // until the file appears under its name (the copy writes it under
    // another and renames it when it is whole) it is looked for again, a
    // little later, until `finish`. A name that is absolute or steps out of
    // the root is not taken.
    void copied(std::string rel, std::string cardDigest);

    // The copy has ended: waits until every file handed has been read (one
    // still not there is left to PASS 2), then hands over what was proved,
    // by relative path. Takes no more files after.
    [[nodiscard]] std::map<std::string, DiskVerify::EarlierProof> finish();

    static constexpr int kWorkers = 3;

private:
    using Clock = std::chrono::steady_clock;
    struct Item {
        std::string rel;
        std::string cardDigest;
        Clock::time_point notBefore{};  // not looked for again before then
    };

    void work(std::stop_token stop);
    // Makes sure a flush of the staged file system began after the file was
    // seen under its name, when `seenBefore` flushes had begun: the first
    // thread to need one flushes, the others wait for it.
    void flushSince(int fd, std::uint64_t seenBefore);

    std::string root_;
    DiskVerify::DigestKind kind_;
    bool bypass_;

    std::mutex lock_;
    std::condition_variable_any wake_;
    std::deque<Item> queue_;
    std::map<std::string, DiskVerify::EarlierProof> proven_;
    bool closing_ = false;  // no more files come: the workers end once the queue is empty

    std::mutex flushLock_;
    std::atomic<std::uint64_t> flushesBegun_{0};  // flushes of the staged file system begun (under flushLock_)
    std::uint64_t lastFlushEnded_ = 0;            // the number of the last one that ended

    std::vector<std::jthread> workers_;
};

}  // namespace ferrow
