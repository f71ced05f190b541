#pragma once
// The work on a DCIM folder's verified copy before anything is uploaded, in
// this order: the recording device's identity, the camera-settings report,
// the lane of every file, technical, lens, copyright and mission metadata,
// and the check of the recording devices' clocks. The work itself belongs to
// the identity, metadata and post-processing code; this fixes the order of
// the calls, what the folder's findings keep of their results, and what the
// pilot and the logs see. Nothing here fails the folder.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/copy/FolderFindings.hpp"
#include "engine/copy/StampingContext.hpp"
#include "stamping/Stamper.hpp"
#include "postprocess/AvataSettings.hpp"

namespace ferrow {

class CardSession;
class WithheldReports;

namespace VerifiedCopy {

// The stamper of the session: its tools, the card's sidecars and the run's
// tally from `stamping`, and callbacks that report through the session's
// log, records and status. None without exiftool.
std::optional<Stamper> stamperFor(CardSession& session, const StampingContext& stamping);

// "EIS:RS;FOV:Normal;3840×2160@50;srt=0;n=12" for one row of a report.
std::string comboText(const AvataSettings::Row& row);

// Runs the steps on `localDCIM`, the verified copy of the card folder named
// `dcim`, with the mission of `stamping`; the routed lanes, the identities,
// the camera settings and whether the mission landed go into `found`. With
// `held` (the copy's proof is still going), the camera settings' record and
// what the clock check reports beyond its lines wait there.
void process(CardSession& session, const std::string& localDCIM, const std::string& dcim,
             const StampingContext& stamping, FolderFindings& found, WithheldReports* held = nullptr);

// Runs `write` (stamping steps on the verified copy at `localDCIM`) and
// returns the proven files of `found` it rewrote, each with the staged file
// it left and the digests of one read of it (StampedFile): exiftool writes
// a file anew and puts it in the old one's place, so a file counts as
// rewritten when another file (inode or device) stands at its path after
// `write` than before. Something written into a file in place is no
// rewrite.
//
// `write` is handed a landing hook (StampSetup::landed): a file told there
// (by its absolute path) whose rewrite has ended is read at once, on a few
// threads beside the writes still going on. Such a read stands only when
// the file at the path once `write` has returned is still the one read (its
// device, inode, size and times): a file written again after it, a file
// never told and a file whose read was not whole are read after `write`.
// So each digest is of the bytes the file's last rewrite left.
using LandedHook = std::function<void(const std::string& path)>;
std::map<std::string, StampedFile> rewrittenBy(const std::string& localDCIM, const FolderFindings& found,
                                               const std::function<void(const LandedHook& landed)>& write);
// The same, for writes that tell no file as landed: each is read after
// `write`.
std::map<std::string, StampedFile> rewrittenBy(const std::string& localDCIM, const FolderFindings& found,
                                               const std::function<void()>& write);

// The card files of `found` whose kind the stamping writes into but whose
// card content has no invariant digest (a structure that could not be
// parsed, such as a file cut short): the stamping leaves them as they are.
std::set<std::string> unparsedMedia(const FolderFindings& found);

// A copy is stamped once: after the steps have run on it, the marker
// "." + dcim + ".stamped" is left in its staging folder. A verified copy
// taken up again by a later run (a run stopped before or during its
// stamping leaves one that still matches the card) goes through the steps
// when the marker is missing; a fresh copy forgets the marker before it is
// made.
std::string stampedMarker(const std::string& dcim);
void processOnce(CardSession& session, const std::string& staging, const std::string& localDCIM,
                 const std::string& dcim, const StampingContext& stamping, FolderFindings& found,
                 WithheldReports* held = nullptr);
void forgetStamped(const std::string& staging, const std::string& dcim);

}  // namespace VerifiedCopy

}  // namespace ferrow
