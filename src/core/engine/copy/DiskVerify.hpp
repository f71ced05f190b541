#pragma once
// The disk re-read of PASS 2: proves, file by file, that the staged copy on
// the cache drive holds the same bytes as the card, by reading both sides in
// full and comparing SHA-256 digests. The staged side is read from the disk
// itself, not from the page cache: the staged copy's file system is flushed
// (once per run), each staged file's cached pages are dropped and shown
// gone, and it is then read through the cache, which leaves the bytes just
// read from the disk cached for the steps that read the copy next. A file
// whose pages stay is read with O_DIRECT where the file system allows it.
// Files are compared on worker threads; one process-wide limit of read
// slots keeps the number of files read at once low when several cards
// verify together.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ferrow::DiskVerify {

// How one staged file was kept off the page cache.
enum class CacheBypass {
    evicted,  // its cached pages dropped and checked gone, then read through the cache
    direct,   // its pages stayed: read with O_DIRECT
    plain,    // neither worked on this file system: read through the cache
};

// What one comparison found, and how long its parts took.
struct Comparison {
    int files = 0;                         // card files to compare (after exclusions)
    std::uint64_t bytes = 0;               // their total size
    std::vector<std::string> mismatches;   // one per failed file, sorted
    std::vector<std::string> mismatchedFiles;  // their paths below the folders, sorted
    bool timedOut = false;
    double seconds = 0;                    // wall time of the comparison
    double evictSeconds = 0;               // thread-seconds flushing and evicting staged files
    double stagedReadSeconds = 0;          // thread-seconds reading staged files
    double cardReadSeconds = 0;            // thread-seconds reading card files
    // Staged files read in each way (files compared before a time-out only).
    int directReads = 0;
    int evictedReads = 0;
    int plainReads = 0;

    bool ok() const { return mismatches.empty() && !timedOut; }
    // Decimal GB per second; 0 without a measured time.
    double gbps() const { return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e9 : 0; }
};

// Called on the calling thread with the fraction done, 0 to 1.
using Progress = std::function<void(double fraction)>;

// Compares every regular file below `card` (except the relative paths in
// `exclude`) with the file of the same relative path below `staged`, on
// max(1, min(files, workers)) threads. Blocks until the comparison ends or
// `timeoutSeconds` pass; progress is reported about every 0.25 s. A mismatch
// is the relative path, followed by " (missing or size differs)" when the
// staged file is missing or has another size. Never throws.
[[nodiscard]] Comparison run(const std::string& card, const std::string& staged, double timeoutSeconds, int workers,
                             const std::set<std::string>& exclude, const Progress& progress = {});

// Worker threads of every run still going; after a time-out they end at
// their next check of the stop flag. Waits up to `seconds` for none to be
// left; true when none is.
bool waitUntilIdle(double seconds);

// The slots every run of the process shares: at most this many file pairs
// are read at once.
inline constexpr int kReadSlots = 12;
// Bytes read per block.
inline constexpr std::size_t kBlockBytes = 4 * 1024 * 1024;

// Reads one staged file from the disk as `run` does and returns its SHA-256
// as lowercase hex (empty on a read error), with how the cache was bypassed.
struct StagedDigest {
    std::string digest;
    CacheBypass bypass = CacheBypass::plain;
    bool opened = false;
};
StagedDigest digestStaged(const std::string& path, std::uint64_t size);

// The number of the file's pages the page cache holds now (mincore over a
// shared mapping); -1 when that cannot be told.
long residentPages(const std::string& path);

}  // namespace ferrow::DiskVerify
