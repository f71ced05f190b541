#pragma once
// A card file of a stamped copy that a later run takes up, proven anew.
// What the copy's proof records (StampedProof) say is evidence to check,
// never a verdict: the card file is read again from the card, and what the
// proof of the copy needs is taken from that read (both digests, and the
// digest of all that the stamping does not mean to change). The staged
// file is then held against it: a file the stamping left as it was must
// hold the card's bytes whole; a stamped one must still hold the very bytes
// the stamp left (the record's own digests of them) and, by its invariant
// digest, all of the card's that the stamp does not mean to change. A record
// damaged or written by hand thus cannot make a staged file count as the
// card's when it is not.
//
// The file's proven content then has the same meaning as a fresh copy's:
// the card's content as read, and, for a file the stamping rewrote, the
// staged file it left (FolderFindings::cardContent, rewrittenByStamping).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/copy/ProvenContent.hpp"
#include "engine/copy/StampedFile.hpp"
#include "engine/copy/StampedProof.hpp"
#include "foundation/FileIdentity.hpp"

namespace ferrow {

class AlignedBuffer;

namespace StampedResume {

struct Proven {
    // The card's content, as the read made now found it.
    ProvenContent content;
    // The stamp's record of the staged file it left, read again now, when
    // the stamping rewrote the file.
    std::optional<StampedFile> stamped;
};

// The card file `rel` below `card`, read again into `buffer` (aligned, for
// reads past the page cache), and its staged copy below `localDCIM`, held
// against each other and against the copy's record `kept` of it. None when
// the staged file is not the one the stamping left, the card no longer
// holds what the copy was proven from, the staged file does not hold the
// card's bytes (or, stamped, the card's media), either read fails, or
// `stopped` says so. `firstReadsEndedBy` as CardReread::read takes it.
std::optional<Proven> prove(const std::filesystem::path& card, const std::filesystem::path& localDCIM,
                            const std::string& rel, const StampedProof::File& kept,
                            const std::function<bool()>& stopped, AlignedBuffer& buffer,
                            std::optional<std::chrono::steady_clock::time_point> firstReadsEndedBy = std::nullopt);

}  // namespace StampedResume

}  // namespace ferrow
