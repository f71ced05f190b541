#pragma once
// What a stamped copy proves, kept beside it in its staging folder so that
// a later run can take it up without copying the card again: for each card
// file of the copy, the content two reads of the card agreed on (SHA-256
// and MD5), which staged file held it then, and which staged file the
// stamping left. ".DCIM.stamped-proof.json" for the folder DCIM, written
// once the copy is stamped, for the fingerprint of the card folder it was
// proved against.
//
// A later run takes such a copy up only when its card reads again, past
// the page cache, to the recorded content and every staged file is still
// the one the stamping left: anything else and the copy is made anew.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/copy/ProvenContent.hpp"
#include "foundation/FileIdentity.hpp"
#include "foundation/Result.hpp"

namespace ferrow::StampedProof {

struct File {
    ProvenContent proven;   // the card's content, and the staged file that held it
    FileIdentity stamped;   // the staged file once stamped
    bool operator==(const File&) const = default;
};

std::string fileName(std::string_view dcim);

// Writes the record for the copy `localDCIM` (in `staging`) of the card
// folder named `dcim`: each file of `proven` with the staged file as it
// stands now.
[[nodiscard]] Result<void> write(const std::filesystem::path& staging, const std::filesystem::path& localDCIM,
                                 std::string_view dcim, std::string_view fingerprint,
                                 const std::map<std::string, ProvenContent>& proven);

// The record, when there is one for this fingerprint and it reads whole.
std::optional<std::map<std::string, File>> read(const std::filesystem::path& staging, std::string_view dcim,
                                                std::string_view fingerprint);

void forget(const std::filesystem::path& staging, std::string_view dcim);

}  // namespace ferrow::StampedProof
