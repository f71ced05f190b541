#pragma once
// Passes 1 and 2 for one DCIM folder of a card: the transfer-ledger check,
// the duplicate-clip check, the resume check, the staging folder and its
// space, PASS 1 (the copy to the cache with rsync), PASS 2 (the proof of the
// copy), and the work on the verified copy. The card is only read.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/copy/FolderFindings.hpp"
#include "engine/copy/StampingContext.hpp"

namespace ferrow {

class CardSession;

// The result of passes 1 and 2 for one DCIM folder.
struct Pass12Result {
    // Copied and verified (or resumed): the copy is `localDCIM`, inside the
    // staging folder `staging`; `fingerprint` is that of the card folder;
    // `found`, what the passes and the work on the copy learned of it.
    struct Ready {
        std::filesystem::path staging;
        std::filesystem::path localDCIM;
        std::string fingerprint;
        FolderFindings found{};
        // The steps on the verified copy ran already, while PASS 2 read the
        // card a second time: they are not run again.
        bool workedOn = false;
        bool operator==(const Ready&) const = default;
    };
    // Already in the transfer ledger: nothing was copied.
    struct Skipped {
        bool operator==(const Skipped&) const = default;
    };
    // Not copied, or the copy was not proved.
    struct Failed {
        bool operator==(const Failed&) const = default;
    };

    std::variant<Ready, Skipped, Failed> value;

    const Ready* ready() const { return std::get_if<Ready>(&value); }
    bool skipped() const { return std::holds_alternative<Skipped>(value); }
    bool failed() const { return std::holds_alternative<Failed>(value); }
    bool operator==(const Pass12Result&) const = default;
};

namespace Pass12 {

// Brings the DCIM folder `src` of the session's card into the cache and
// proves the copy, then works on the verified copy as `stamping` says.
// Blocks until done; never throws; every way out is logged.
Pass12Result transferPasses12(CardSession& session, const std::filesystem::path& src,
                              const StampingContext& stamping = {});

// The two halves of the above. The first is all that needs the card: the
// copy and its proof, and the content the proof found. The second works on
// the verified copy alone (identity, camera settings, routing, stamps, clock
// check), once per copy; the card may be gone by then.
//
// With `earlySteps`, the second half may run within the first: once PASS 2
// has found every staged file to hold what the copy read, the steps start
// on a thread of their own, with that content as the card's, while the card
// is read a second time. A PASS 2 that fails waits for them before it tells
// its outcome, and leaves none of the files they rewrote in the staging
// folder, nor their marks of a stamped copy. A PASS 2 that agrees does not
// wait: it tells its outcome, `whileStepsRun` is called with the proven copy
// (what still needs the card, such as its release, is done there; the steps
// may be running and own the findings but for what it reads of them: the
// card's files, the duplicates left out and their origins), and the steps
// are then waited for before the copy is returned, which says `workedOn`.
// `whileStepsRun` is called for every folder PASS 2 proves now, with or
// without steps, and never for a copy taken up from an earlier run.
//
// `stepHooks` lets work on the staged copy start before its proof (its
// upload): `stepsEnded` is called on the steps' thread once they ended
// without error, while PASS 2 may still read the card (the findings are
// the steps' then: it only reads them); `unproven` on the caller's thread
// when the proof then fails, after the steps ended and before the files
// they wrote leave the staging folder.
struct StepHooks {
    std::function<void(const Pass12Result::Ready&)> stepsEnded;
    std::function<void(const Pass12Result::Ready&)> unproven;
};
Pass12Result copyAndProve(CardSession& session, const std::filesystem::path& src,
                          const StampingContext* earlySteps = nullptr,
                          const std::function<void(const Pass12Result::Ready&)>& whileStepsRun = {},
                          const StepHooks* stepHooks = nullptr);
void workOnVerifiedCopy(CardSession& session, Pass12Result::Ready& ready, const StampingContext& stamping);

// Left in the staging folder while steps on a copy not yet proven may have
// run: "." + dcim + ".stamped-unproven". A copy found with it is discarded
// whole before the folder is copied again, so that no file a run stamped
// before its proof failed or was cut short is kept as the card's.
std::string stampedUnprovenMarker(std::string_view dcim);

// True when rsync can be told to leave this relative path out exactly, and
// no other: an exclusion file is read line by line (a carriage return ends a
// line too), and rsync treats a backslash as an escape only when a wildcard
// character is present, so a path with a backslash and no "*", "?" or "["
// cannot be matched literally. Such a clip is copied rather than risk
// leaving out the wrong file.
bool canExclude(std::string_view relativePath);

// The rsync arguments that leave the duplicate clips out of the copy.
struct Exclusions {
    std::vector<std::string> arguments;
    std::set<std::string> paths;              // the relative paths left out
    std::optional<std::filesystem::path> file;  // the exclusion file, when one was written
};

// Up to 100 paths become one "--exclude=" argument each; more are written one
// pattern a line to "ferrow-exclude-<UUID>.txt" in `tempDir` and given as the
// one argument "--exclude-from=<file>" (per-path arguments when the file
// cannot be written). Paths that cannot be excluded exactly are left out of
// both, so they are copied.
Exclusions buildExclusions(std::string_view dcimName, const std::vector<std::string>& relativePaths,
                           const std::filesystem::path& tempDir);


}  // namespace Pass12

}  // namespace ferrow
