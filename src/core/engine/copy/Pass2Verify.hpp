#pragma once
// PASS 2: proves that the copy PASS 1 put into the staging folder equals the
// DCIM folder on the card before anything later relies on it. First an rsync
// dry run compares both trees by checksum; any file it would transfer fails
// the folder. Then, with strict verification on, every staged file is read
// back from the drive and its SHA-256 compared with the card's. A proved
// copy leaves the PASS 2 marker, from which a later run may resume.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
};

// Runs (or skips, as the settings say) PASS 2 for one folder; true when the
// folder may go on, false when it fails.
bool run(CardSession& session, const Input& input);

struct Capture {
    std::string output;  // stdout followed directly by stderr
    bool ok = false;     // exit status 0 within the time limit
};
// rsync "-a", the arguments, src and dest, with its output captured. Not
// registered for cancelling: a cancel does not stop the comparison.
Capture runRsyncCapture(CardSession& session, const std::vector<std::string>& arguments, const std::string& src,
                        const std::string& dest, double timeoutSeconds);

// rsync's checksum comparison of the card folder with the copy in the
// staging folder, as PASS 2 makes it; true when no file differs.
bool sameAsCard(CardSession& session, const std::filesystem::path& src, const std::filesystem::path& staging,
                const std::vector<std::string>& excludeArguments, std::uint64_t cardBytes);

// The files a "--itemize-changes" dry run of rsync would send, as rsync
// names them (below the destination folder), in its order.
std::vector<std::string> differingFiles(std::string_view output);

}  // namespace Pass2Verify

}  // namespace ferrow
