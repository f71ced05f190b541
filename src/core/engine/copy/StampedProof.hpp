#pragma once
// What a stamped copy proves, kept beside it in its staging folder so that
// a later run can take it up without copying the card again: for each card
// file of the copy, the content two reads of the card agreed on (SHA-256,
// MD5 and invariant digest), which staged file held it then, which staged
// file the stamping left, and, for a file the stamping rewrote, that
// rewrite's own record (StampedFile: the digests of the stamped file read
// right after the stamp). ".DCIM.stamped-proof.json" for the folder DCIM,
// written once the copy is stamped, for the fingerprint of the card folder
// it was proved against.
//
// The record carries its form's version (kVersion). A record of another
// form (an older run's, whose digests cannot be checked the way this run
// checks) reads as none: the copy is then proven anew, never taken as
// proven.
//
// A later run takes such a copy up only when its card reads again, past
// the page cache, to the recorded content and every staged file is still
// the one the stamping left: anything else and the copy is made anew. What
// is read back is evidence to check, never a verdict.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/copy/ProvenContent.hpp"
#include "engine/copy/StampedFile.hpp"
#include "foundation/FileIdentity.hpp"
#include "foundation/Result.hpp"

namespace ferrow::StampedProof {

// The form of the record written now.
inline constexpr int kVersion = 2;

struct File {
    ProvenContent proven;   // the card's content, and the staged file that held it
    FileIdentity stamped;   // the staged file once stamped
    // For a file the stamping rewrote: the stamp's record, as the folder's
    // findings keep it (FolderFindings::rewrittenByStamping). None for a
    // file the stamping left as it was.
    std::optional<StampedFile> rewrite;
    bool operator==(const File&) const = default;
};

std::string fileName(std::string_view dcim);

// Writes the record for the copy `localDCIM` (in `staging`) of the card
// folder named `dcim`: each file of `proven` with the staged file as it
// stands now, and the stamp's record of those in `rewritten`.
[[nodiscard]] Result<void> write(const std::filesystem::path& staging, const std::filesystem::path& localDCIM,
                                 std::string_view dcim, std::string_view fingerprint,
                                 const std::map<std::string, ProvenContent>& proven,
                                 const std::map<std::string, StampedFile>& rewritten);

// The record, when there is one for this fingerprint and it reads whole.
std::optional<std::map<std::string, File>> read(const std::filesystem::path& staging, std::string_view dcim,
                                                std::string_view fingerprint);

void forget(const std::filesystem::path& staging, std::string_view dcim);

}  // namespace ferrow::StampedProof
