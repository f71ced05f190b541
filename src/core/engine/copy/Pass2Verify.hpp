#pragma once
// PASS 2: proves that the copy PASS 1 put into the staging folder equals the
// DCIM folder on the card before anything later relies on it; what a read
// while the copy went on proved is taken as it stands (see CopyProver). Every staged
// file is read back and its digest compared with the card's: the digest
// PASS 1 took of the bytes it read from the card, so that the card is not
// read a second time, or, for a file PASS 1 left as it was (a copy taken up
// again), the digest of the card file read now. With strict verification on
// the staged files are read from the drive itself, past the page cache. Any
// file that differs fails the folder and is noted for the next copy. A
// proved copy leaves the PASS 2 marker, from which a later run may resume.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/copy/DiskVerify.hpp"
#include "engine/copy/ProvenContent.hpp"

namespace ferrow {

class CardSession;
struct FolderFindings;

namespace Pass2Verify {

struct TimeLimit {
    std::int64_t seconds = 0;  // 45 s per GiB of card data, at least 1800 s
    std::int64_t minutes = 0;  // as shown to the pilot
};
TimeLimit timeLimit(std::uint64_t cardBytes);

struct Input {
    std::filesystem::path src;        // the DCIM folder on the card
    std::filesystem::path staging;    // the staging folder
    std::filesystem::path localDCIM;  // the copy
    std::string dcim;                 // the DCIM folder's name
    std::string fingerprint;          // of the card folder
    std::uint64_t cardBytes = 0;
    std::vector<std::string> excludeArguments;  // those of PASS 1
    std::optional<double> speed;                // PASS 1 MB/s, when measured
    // The card's walk of the folder and the duplicates left out of the copy;
    // none: no walk, nothing left out.
    const FolderFindings* found = nullptr;
    // The SHA-1 PASS 1 took of each card file it copied, by relative path
    // below the DCIM folder; none: every card file is read again.
    const std::map<std::string, std::string>* cardDigests = nullptr;
    // The files a read made while the copy went on already proved, by
    // relative path; none: every file is read now.
    const std::map<std::string, DiskVerify::EarlierProof>* earlier = nullptr;
    // When set, filled with every file the check proved, by relative path:
    // its content and the staged file it was taken from.
    std::map<std::string, ProvenContent>* proven = nullptr;
    // Called once, on this thread, while the card is still read a second
    // time, when every staged file is known to hold what the copy read,
    // with the content each holds: what `proven` is filled with if the card
    // agrees (see DiskVerify::Options::stagedSettled). Never called when a
    // staged file does not hold, nor once the check was stopped or ran out
    // of time. It proves nothing. The map holds only for the call. Once it
    // is called, `cardDigests` and `earlier` are not read again: the caller
    // may free them.
    std::function<void(const std::map<std::string, ProvenContent>& provisional)> stagedSettled{};
    // Called on this thread as soon as the comparison with the card has
    // ended, before anything of its outcome is logged, recorded or marked:
    // `agrees` when every file was proven by the two reads and is what
    // `stagedSettled` was told (the outcome is then PASS 2 ✓).
    std::function<void(bool agrees)> compared{};
    // Called once on this thread when PASS 2 ✓ is told (every file proven
    // by two reads that agree, `proven` filled, the card noted compared),
    // before the card's health is recorded: a durable write there may wait
    // for the steps' writes on the same disk, and what still needs the card
    // (its release above all) need not.
    std::function<void()> agreed{};
};

// True when `run` compares the copy with the card (the settings neither
// switch the check off nor skip it for this card's role).
bool compares(const CardSession& session);

// Runs (or skips, as the settings say) PASS 2 for one folder; true when the
// folder may go on, false when it fails.
bool run(CardSession& session, const Input& input);

// Tells the pilot, in the run's status, what PASS 2 does while it compares
// the copy with the card (with the disk-integrity check on): as it begins,
// and again once other work that ran meanwhile has told its own.
void showComparing(CardSession& session);

struct Capture {
    std::string output;  // stdout followed directly by stderr
    bool ok = false;     // exit status 0 within the time limit
};
// rsync "-a", the arguments, src and dest, with its output captured. Not
// registered for cancelling: a cancel does not stop the comparison.
Capture runRsyncCapture(CardSession& session, const std::vector<std::string>& arguments, const std::string& src,
                        const std::string& dest, double timeoutSeconds);

// rsync's checksum comparison of the card folder with the copy in the
// staging folder, for a copy an earlier run left verified; true when no file
// differs.
bool sameAsCard(CardSession& session, const std::filesystem::path& src, const std::filesystem::path& staging,
                const std::vector<std::string>& excludeArguments, std::uint64_t cardBytes);

// The files a "--itemize-changes" dry run of rsync would send, as rsync
// names them (below the destination folder), in its order.
std::vector<std::string> differingFiles(std::string_view output);

// An amount of bytes as the log tells it: decimal GB with one decimal, MB
// below 0.1 GB, kB below 0.1 MB ("20 kB", "26.4 MB", "1.1 GB").
std::string sizeText(std::uint64_t bytes);

// The line a disk check that agreed tells: what it re-read of the staged
// files from the cache drive, and how fast, and what it read again from
// the card's device. "  disk check ✓ — 12 files, 26.4 MB re-read from the
// SSD in 0.3 s (88 MB/s), 26.4 MB read again from the card in 1.2 s".
std::string diskCheckLine(const DiskVerify::Comparison& result);

}  // namespace Pass2Verify

}  // namespace ferrow
