#pragma once
// The disk re-read of PASS 2: proves, file by file, that the staged copy on
// the cache drive holds the same bytes as the card. Every card file is read
// a second time, from the card's device (CardReread), and its SHA-256
// compared with the staged copy's: a reader that gave the copy one wrong
// byte without an error gives other bytes here. A file whose digest the
// copy took as it read the card must also hold, in its staged copy, the
// bytes of that first read. The read that proves a staged file also takes
// its content (SHA-256 and MD5) and notes which file it read, so that
// nothing reads the proven copy again to learn what it holds; a file proved
// by a read made while the copy went on is not read again on the staged
// side while it is still the file that read found. The staged side is read
// from the disk
// itself, not from the page cache: the staged copy's file system is flushed
// (once per run), each staged file's cached pages are dropped and shown
// gone, and it is then read through the cache, which leaves the bytes just
// read from the disk cached for the steps that read the copy next. A file
// whose pages stay is read with O_DIRECT where the file system allows it.
// Files are compared on worker threads: the card's sides, the slow ones,
// are read from the start, beside the staged sides (which half of the
// workers read while card sides are left), so that the staged copy's
// re-read does not hold the card any longer. One
// process-wide limit of read slots keeps the number of files read at once
// low when several cards verify together.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/copy/ProvenContent.hpp"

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
    // Of those, the files whose staged copy holds what the copy read from
    // the card, but whose second read from the card gave other bytes (or
    // none): the card or its reader misread one of the two reads. Sorted.
    std::vector<std::string> cardDiffers;
    // Of those, the files whose second read could not be shown to come
    // from the card's device (what the system's cache held of them could not
    // be let go): not proven, though nothing says they differ. Sorted.
    std::vector<std::string> cardUnreached;
    bool timedOut = false;
    bool stopped = false;                  // ended by the caller's stop before every file was compared
    int cardReads = 0;                     // files whose card side was read again
    double seconds = 0;                    // wall time of the comparison
    double evictSeconds = 0;               // thread-seconds flushing and evicting staged files
    double stagedReadSeconds = 0;          // thread-seconds reading staged files
    double cardReadSeconds = 0;            // thread-seconds reading card files
    // Staged files read in each way (files compared before a time-out only).
    int directReads = 0;
    int evictedReads = 0;
    int plainReads = 0;
    // Files proved by a read made earlier in the run, not read again.
    int provenEarlier = 0;
    std::uint64_t provenEarlierBytes = 0;
    // What this comparison itself read of each side: the staged files read
    // back from the cache drive, and the card files read again from the
    // card's device, each with the wall time from the side's first read's
    // start to its last read's end (0 when nothing was read).
    std::uint64_t stagedReadBytes = 0;
    double stagedReadWallSeconds = 0;
    std::uint64_t cardReadBytes = 0;
    double cardReadWallSeconds = 0;
    // Every file proved equal to the card, by relative path: the staged file
    // read and the content of the bytes that proved it.
    std::map<std::string, ProvenContent> proven;
    // `Options::stagedSettled` was told, and `proven` is every file it was
    // told of, each with the very content it was told (the record told is
    // the one that became `proven`, unchanged).
    bool provenAsSettled = false;

    bool ok() const { return mismatches.empty() && !timedOut && !stopped; }
    // Decimal GB per second; 0 without a measured time.
    double gbps() const { return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e9 : 0; }
};

// Called on the calling thread with the fraction done, 0 to 1.
using Progress = std::function<void(double fraction)>;

// The digest the copy took of a card file's bytes as it read them.
enum class DigestKind { sha1, sha256 };

// A staged file proved by a read made earlier in the run (while the copy
// went on): the card digest its bytes matched, and what that read found.
struct EarlierProof {
    std::string cardDigest;
    ProvenContent content;
    CacheBypass bypass = CacheBypass::plain;  // how that read kept off the page cache
};

struct Options {
    // Lowercase hex digests of card files, of `digestKind`, by relative path
    // below the card folder, each taken from the very bytes the copy read and
    // wrote: such a file's staged copy must hold those bytes. Read only for
    // the staged sides: once `stagedSettled` is called, neither this nor
    // `earlier` is read again, and the caller may free them.
    const std::map<std::string, std::string>* cardDigests = nullptr;
    DigestKind digestKind = DigestKind::sha1;
    // Off: the staged side is read through the page cache.
    bool bypassCache = true;
    // Asked about every 0.25 s on the calling thread; true ends the
    // comparison, which then fails.
    std::function<bool()> stopped;
    // Files proved earlier in the run, by relative path: one whose card
    // digest is the one in `cardDigests` and whose staged file is still the
    // one read then (device, inode, size, times) is not read again.
    const std::map<std::string, EarlierProof>* earlier = nullptr;
    // Called at most once, on the calling thread, as soon as the staged side
    // of every file is settled and each holds what the copy read (none
    // missing or of another size, none other than the copy's digest, the
    // content of each taken), with that content by relative path: what
    // `proven` holds if the card's sides agree. Never called when a staged
    // side does not hold, nor once the comparison was stopped or ran out of
    // time. It proves nothing: a file is proven only when its card side
    // agrees. The map is the run's own record, which becomes `proven`: it
    // holds only for the call (a caller that keeps it copies it).
    std::function<void(const std::map<std::string, ProvenContent>& provisional)> stagedSettled;
};

// Compares every regular file below `card` (except the relative paths in
// `exclude`) with the file of the same relative path below `staged`, on
// max(1, min(files, workers)) threads. Blocks until the comparison ends or
// `timeoutSeconds` pass; progress is reported about every 0.25 s. A mismatch
// is the relative path, followed by " (missing or size differs)" when the
// staged file is missing or has another size. Never throws.
[[nodiscard]] Comparison run(const std::string& card, const std::string& staged, double timeoutSeconds, int workers,
                             const std::set<std::string>& exclude, const Progress& progress = {});
// The same, with the card digests the copy took, the way the staged side is
// read and the caller's stop as `options` say.
[[nodiscard]] Comparison run(const std::string& card, const std::string& staged, double timeoutSeconds, int workers,
                             const std::set<std::string>& exclude, const Options& options,
                             const Progress& progress = {});

// Worker threads of every run still going; after a time-out they end at
// their next check of the stop flag. Waits up to `seconds` for none to be
// left; true when none is.
bool waitUntilIdle(double seconds);

// The slots every run of the process shares: at most this many files are
// read at once.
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

// Reads one staged file from the disk as `run` does and proves it against
// `cardDigest` (of `kind`): the proof when they match, none otherwise (a
// link, not a regular file, a read error, other bytes).
// `flush` is called with the open file before it is read and must leave
// what was written to it on the disk; without it the file is flushed on
// its own. Without `bypassCache` it is read through the page cache.
std::optional<EarlierProof> proveStaged(const std::string& path, const std::string& cardDigest, DigestKind kind,
                                        bool bypassCache, const std::function<void(int fd)>& flush = {});

// The number of the file's pages the page cache holds now (mincore over a
// shared mapping); -1 when that cannot be told.
long residentPages(const std::string& path);

}  // namespace ferrow::DiskVerify
