#pragma once
// Whether the files of a card folder are the ones an earlier run uploaded,
// by content. The destination holds stamped copies, which differ from the
// card's bytes, so the card cannot be compared with it directly: a card
// file counts as uploaded only when the proof ledger records it, its bytes
// on the card still hash to the SHA-256 recorded for them, and the
// destination holds now, at the recorded place, a file with the recorded
// MD5 (read back from a folder or a remote; for an S3 bucket, the MD5 it
// keeps of the object, as rclone's check compares it).

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ferrow {

class CardSession;
struct FolderFindings;

namespace ProvenUploads {

// The files among `files` (relative to the card folder `dcim`) proven now
// as above. `reached`, when given, is set false when the destination could
// not be asked (not for files that are simply not there), true otherwise.
// Nothing is proven once `stop` says so.
std::set<std::string> check(CardSession& session, const std::filesystem::path& dcim,
                            const std::vector<std::string>& files, bool* reached = nullptr,
                            const std::function<bool()>& stop = {});
// The same, each proven file with the SHA-256 its card bytes were recorded
// with (and hash to now).
std::map<std::string, std::string> provenContent(CardSession& session, const std::filesystem::path& dcim,
                                                 const std::vector<std::string>& files, bool* reached = nullptr,
                                                 const std::function<bool()>& stop = {});

// What the proof of clips left out of the copy found.
struct DuplicateProof {
    // The files proven, each with the SHA-256 its card bytes hash to.
    std::map<std::string, std::string> proven;
    // The files whose bytes are recorded as uploaded, but not proven held at
    // the destination now (gone, other bytes, or it could not be asked).
    std::set<std::string> recorded;
    // False when the destination could not be asked.
    bool reached = true;
};

// The clips among `files` (relative to the card folder `dcim`) left out of
// its copy as already uploaded, proven by content whatever card they first
// went up from: each file's bytes, read again from the card itself, hash to
// the card bytes' SHA-256 of a proof record of any card (for this
// destination), and the destination holds now, at that record's place, a
// file with its MD5. Where the layout keeps the card's names, a record whose
// place names another file is not trusted for this one. Nothing is proven
// once `stop` says so.
DuplicateProof proveByContent(CardSession& session, const std::filesystem::path& dcim,
                              const std::vector<std::string>& files, const std::function<bool()>& stop = {});

// The clips of the card folder `dcim` left out of its copy as already
// uploaded are proven by content as above, while the card is still in:
// those proven count as uploaded (and go with a wipe, once their bytes on
// the card still hash to what was recorded), the others keep the card. The
// outcome is told in the log and noted in the session's card wipe.
void proveDuplicates(CardSession& session, const std::filesystem::path& dcim, const FolderFindings& found,
                     const std::function<bool()>& stop = {});

// The MD5 the destination holds now for each of `places` (paths below its
// root), read back from a folder or a remote, or for an S3 bucket the MD5 it
// keeps of the object; a place it has no MD5 for is left out. `reached`,
// when given, is set false when the destination could not be asked.
std::map<std::string, std::string> md5sAt(CardSession& session, const std::set<std::string>& places,
                                          bool* reached = nullptr);

// Notes in the proof ledger, for the time it lives, that the card folders
// are being wiped: a run that dies while deleting leaves the note behind,
// and the next run of the card finishes that wipe. A note that cannot be
// written is told as a warning; the wipe goes on without it.
class WipeUnderWay {
public:
    WipeUnderWay(CardSession& session, std::vector<std::filesystem::path> folders);
    ~WipeUnderWay();
    WipeUnderWay(const WipeUnderWay&) = delete;
    WipeUnderWay& operator=(const WipeUnderWay&) = delete;

private:
    CardSession& session_;
    std::vector<std::filesystem::path> folders_;
};

}  // namespace ProvenUploads

}  // namespace ferrow
