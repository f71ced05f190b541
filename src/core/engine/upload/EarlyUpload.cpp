/*
 * Sends staged folders to the destination on background threads while the card's second read is
 * still going on. start launches one thread per folder, which surveys the destination, writes the
 * uploading markers, copies each lane and then checks it. Pass 3 later collects this through
 * chosen, takeMarkers and take, each of which joins the thread before reading its results. What
 * the proof rejects is removed with withdraw, and what pass 3 did not take with withdrawUntaken.
 * lock_ guards the list of folders, while a folder's own thread fills its entry without the lock.
 */
#include "engine/upload/EarlyUpload.hpp"

#include <algorithm>
#include <stop_token>
#include <string_view>

#include "destinations/RcloneRunner.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/CardWipe.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/LaneUpload.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/ScratchFile.hpp"
#include "foundation/ThreadName.hpp"

namespace ferrow {

namespace {

namespace fs = std::filesystem;

constexpr double kEarlyRcloneTimeout = 86400;

// One rclone run of the early sending or its withdrawal, on its own: it
// shares no child handle with the card's second read going on beside it.
// `stop`: a copy is ended when the run is; a withdrawal never is.
ProcessResult runRclone(const CardSession& session, const std::vector<std::string>& args,
                        std::stop_token stop = {}) {
    // The target is dereferenced untested; eligible requires one, so a folder must pass it before
    // it is started.
    const auto& target = session.settings().rclone;
    ProcessOptions options;
    options.environment = RcloneRunner::environment(*target);
    options.mergeStderr = true;
    options.stop = std::move(stop);
    return ProcessRunner::run(target->binary, args, kEarlyRcloneTimeout, options);
}

// The same files, in any order (without a copy of the names).
bool sameFiles(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Sorting rather than using sets keeps duplicates significant: {a, a, b} and {a, b, b} have
    // equal sizes but do not match. The views point into the arguments and end with this call.
    if (a.size() != b.size()) return false;
    std::vector<std::string_view> x(a.begin(), a.end()), y(b.begin(), b.end());
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
}

// Every file below `parent` still has the identity noted, in order.
bool unchanged(const fs::path& parent, const std::vector<std::string>& files, const std::vector<FileIdentity>& noted) {
    // A file that is gone has no identity and so never equals its noted one; it counts as changed.
    if (files.size() != noted.size()) return false;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (FileIdentity::of(parent / files[i]) != std::optional<FileIdentity>(noted[i])) return false;
    return true;
}

}  // namespace

EarlyUpload::EarlyUpload(std::shared_ptr<CardSession> session, double heartbeatInterval)
    : session_(std::move(session)), heartbeatInterval_(heartbeatInterval) {}

// The thread is joined before its heartbeat is stopped, since send may still be about to start
// one. Nothing is withdrawn here.
EarlyUpload::~EarlyUpload() {
    for (Folder& f : folders_) {
        wait(f);
        if (f.heartbeat) f.heartbeat->stop();
    }
}

bool EarlyUpload::eligible(const CardSession& session, const FolderFindings& found, bool missionPending) {
    return session.settings().rclone && session.settings().layout != DestinationLayout::catalog && found.cardFiles &&
           !missionPending;
}

void EarlyUpload::start(const fs::path& src, const fs::path& localDCIM, const FolderFindings& found) {
    // What the sending reads of the findings is copied now: the findings
    // are the copy stage's again once the steps have ended.
    FolderFindings trimmed;
    // These are the findings that the sending may use. If the lane routing or the survey comes to
    // read another field, it has to be copied here too, or the thread sees it empty.
    trimmed.cardFiles = found.cardFiles;
    trimmed.skippedDuplicates = found.skippedDuplicates;
    trimmed.deletedByChoice = found.deletedByChoice;
    trimmed.laneFiles = found.laneFiles;
    // Held until the thread exists, so that the pop_back below can only remove the entry added
    // here.
    std::lock_guard<std::mutex> guard(lock_);
    // The thread keeps a reference to this entry for as long as it runs, so adding further folders
    // must not move it.
    Folder& folder = folders_.emplace_back();
    folder.src = src;
    folder.localDCIM = localDCIM;
    try {
        folder.thread = std::jthread([this, &folder, trimmed = std::move(trimmed)] {
            setCurrentThreadName("early-upload");
            send(folder, trimmed);
        });
    } catch (const std::system_error&) {
        // Without a thread the folder is dropped as if it had never been started, and it is left
        // to the ordinary upload.
        folders_.pop_back();
    }
}

void EarlyUpload::send(Folder& folder, const FolderFindings& found) {
    CardSession& s = *session_;
    // Returning this early leaves no lanes, markers or chosen date folder, so there is nothing to
    // take or withdraw.
    if (DestinationCheck::leftItsDrive(s)) return;
    const std::string name = folder.localDCIM.filename().string();
    const DestinationSurvey::Chosen chosen = DestinationSurvey::survey(s, folder.src, folder.localDCIM, found);
    const auto [lanes, whole] = LaneUpload::routedLanes(s, found);
    LaneUpload::LaneMap lists = LaneUpload::uploadLists(s, found, folder.localDCIM, lanes, whole);
    // Every lane goes into the date folder the survey chose, for example "<date>-2", so the folder
    // is not split between dates.
    for (auto& [lane, files] : lists)
        folder.lanes.push_back({DestinationCheck::destinationIn(s, folder.src, lane, chosen.dateFolder), std::move(files)});
    // The file names were moved into the lanes; the swap frees the emptied map before the long
    // copy begins.
    LaneUpload::LaneMap().swap(lists);
    if (s.settings().layout == DestinationLayout::receiving) {
        // With files routed to lanes, each of those lanes gets a marker in its own folder;
        // otherwise the session's role gets the single one.
        if (!found.laneFiles.empty()) {
            for (const auto& [lane, files] : found.laneFiles)
                UploadMarkers::addSentinel(folder.markers,
                                           {DestinationCheck::destinationIn(s, folder.src, lane, chosen.dateFolder), lane});
        } else {
            UploadMarkers::addSentinel(folder.markers,
                                       {DestinationCheck::destinationIn(s, folder.src, s.role(), chosen.dateFolder), s.role()});
        }
        // The markers say an upload is under way before any file of it arrives.
        (void)UploadMarkers::writeSentinels(s, folder.markers, UploadMarkers::uploading);
        // The heartbeat outlives this function. It runs until takeMarkers, a withdrawal or the
        // destructor stops it.
        folder.heartbeat = UploadMarkers::Heartbeat::start(session_, folder.markers, heartbeatInterval_);
    }
    s.log("PASS 3 ▶ Sending " + name + "/ to " + DestinationCheck::label(s.settings()) +
              " — it is checked there once every file is proven by its two reads.",
          "info");
    bool all = true;
    // One place per lane, in the same order, so the check loop can use the same index. A list that
    // could not be made leaves an empty place, which is never opened because `all` is then false.
    // The others stay alive here because the check reads them again.
    std::vector<std::optional<ScratchFile>> fileLists;
    for (Lane& lane : folder.lanes) {
        const auto text = LaneUpload::filesFromText(lane.files, DestinationCheck::uploadDestination(s)
                                                                     ? DestinationCheck::uploadDestination(s)->names()
                                                                     : RcloneNames::Destination::remote);
        auto list = text ? ScratchFile::create(*text, ".files-from") : Result<ScratchFile>(Error{0, "unlisted"});
        if (!list) {
            all = false;
            fileLists.emplace_back();
            continue;
        }
        // The stop token ends this copy when the run is stopped; the lane then stays uncopied, and
        // whatever arrived can still be withdrawn.
        const ProcessResult copy = runRclone(
            s, RcloneRunner::copyArgs(*s.settings().rclone, folder.localDCIM.parent_path().string(), lane.dst, list->path()),
            s.stopToken());
        // A successful exit is not enough: a source that rclone reports as ignored makes the lane
        // count as not sent. The messages are found in stdoutText because stderr is merged into
        // it.
        lane.copied = copy.ok() && RcloneRunner::ignoredSources(copy.stdoutText).empty();
        all = all && lane.copied;
        fileLists.emplace_back(std::move(*list));
    }
    // Whatever was not sent whole is sent again by pass 3, which surveys anew.
    if (!all || folder.lanes.empty()) return;
    // Set only when every lane has been copied, with zero bytes because nothing is left to send.
    // Until then chosen gives none.
    folder.chosen = DestinationSurvey::Chosen{chosen.dateFolder, std::uint64_t{0}};
    std::size_t files = 0;
    for (const Lane& lane : folder.lanes) files += lane.files.size();
    s.log("  " + name + "/: " + std::to_string(files) + " file(s) sent — not yet checked there.", "");
    bool checked = true;
    // check stands before `checked` so that it runs for each lane even after an earlier one
    // failed; each lane's result is kept separately.
    for (std::size_t i = 0; i < folder.lanes.size(); ++i)
        checked = check(folder, folder.lanes[i], fileLists[i]->path()) && checked;
    if (checked)
        s.log("  " + name + "/: " + std::to_string(files) +
                  " file(s) checked there — it counts once every file is proven by its two reads.",
              "");
}

bool EarlyUpload::check(const Folder& folder, Lane& lane, const std::string& filesFrom) {
    CardSession& s = *session_;
    // A stop leaves the lane sent but unchecked, which take reports as such.
    if (s.stopToken().stop_requested()) return false;
    const fs::path parent = folder.localDCIM.parent_path();
    // Each file's identity, in the lane's order: none when one is gone.
    const auto identities = [&]() -> std::optional<std::vector<FileIdentity>> {
        std::vector<FileIdentity> out;
        out.reserve(lane.files.size());
        for (const auto& f : lane.files) {
            const auto id = FileIdentity::of(parent / f);
            if (!id) return std::nullopt;
            out.push_back(*id);
        }
        return out;
    };
    // Noted before the comparison and compared again after it, so a write in between is noticed.
    auto before = identities();
    if (!before) return false;
    auto outcome = LaneUpload::checkLane(*s.settings().rclone, parent.string(), lane.dst, filesFrom, true, true,
                                         [&s](const std::vector<std::string>& args, const LaneUpload::LineSieve& keep) {
                                             return LaneUpload::rcloneQuiet(s, args, s.stopToken(), keep);
                                         });
    // A staged file written while it was compared: what the check found
    // is not known to be of either.
    if (!outcome || !outcome->run.ok || !unchanged(parent, lane.files, *before)) return false;
    // Stored only once everything has held. A failed check leaves the lane copied but without a
    // result, so pass 3 can tell "sent" from "checked".
    lane.checked = std::move(*outcome);
    lane.identities = std::move(*before);
    return true;
}

void EarlyUpload::wait(Folder& folder) {
    // Several methods wait for the same folder one after another; joinable turns the later calls
    // into no-ops.
    if (folder.thread.joinable()) folder.thread.join();
}

EarlyUpload::Folder* EarlyUpload::find(const fs::path& src) {
    std::lock_guard<std::mutex> guard(lock_);
    // Newest first and without withdrawn entries, so a folder started again after a withdrawal is
    // found by its new entry. The pointer is used after the lock is released, which works because
    // entries stay in the list once their thread has started.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
        if (it->src == src && !it->withdrawn) return &*it;
    return nullptr;
}

std::optional<DestinationSurvey::Chosen> EarlyUpload::chosen(const fs::path& src) {
    Folder* folder = find(src);
    if (!folder) return std::nullopt;
    // Blocks until the sending and its check have ended. The result is none when a lane was not
    // sent whole, and the caller has to survey for itself.
    wait(*folder);
    return folder->chosen;
}

std::vector<UploadMarkers::MarkerTarget> EarlyUpload::takeMarkers() {
    std::vector<UploadMarkers::MarkerTarget> all;
    // The threads are joined with the lock held, which only works because send and check never
    // take it. Keep it so, or this deadlocks.
    std::lock_guard<std::mutex> guard(lock_);
    for (Folder& f : folders_) {
        wait(f);
        // From here on the caller looks after the markers, so no heartbeat may go on writing to
        // them. Withdrawn folders have theirs stopped but hand on no markers.
        if (f.heartbeat) f.heartbeat->stop();
        f.heartbeat.reset();
        if (f.withdrawn) continue;
        for (const auto& m : f.markers) UploadMarkers::addSentinel(all, m);
    }
    return all;
}

EarlyUpload::Taken EarlyUpload::take(const std::string& dst, const std::vector<std::string>& files) {
    // Only the pointers are gathered under the lock; the waiting happens outside it, so start is
    // not held up by a long upload.
    std::vector<Folder*> candidates;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (Folder& f : folders_)
            if (!f.withdrawn) candidates.push_back(&f);
    }
    Taken taken;
    for (Folder* f : candidates) {
        wait(*f);
        for (Lane& lane : f->lanes) {
            if (lane.dst != dst) continue;
            if (!sameFiles(lane.files, files)) {
                // With another list of files, no result is passed on, but the names are remembered
                // as the caller's. If the lane sent a, b and c and the caller takes a and b,
                // withdrawUntaken later removes only c.
                lane.taken.insert(files.begin(), files.end());
                continue;
            }
            // One flag stands for the whole list, sparing a copy of every name. It is set even
            // when the copy failed, because the caller now answers for these files and they must
            // not be withdrawn.
            lane.allTaken = true;
            if (!lane.copied) continue;
            taken.sent = true;
            if (!lane.checked) continue;
            // The check stands only for the staged files it compared.
            if (unchanged(f->localDCIM.parent_path(), lane.files, lane.identities)) {
                // When several folders sent the same lane, one valid check is enough: it clears
                // `changed`, and a stale one found afterwards does not set it again.
                taken.checked = std::move(lane.checked);
                taken.changed = false;
            } else if (!taken.checked) {
                taken.changed = true;
            }
            // The result is handed out once, valid or stale. A second take of the lane still
            // reports it as sent, but no longer as checked.
            lane.checked.reset();
            std::vector<FileIdentity>().swap(lane.identities);
        }
    }
    return taken;
}

void EarlyUpload::giveBack(const std::string& dst, const std::vector<std::string>& files) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Folder& f : folders_)
        for (Lane& lane : f.lanes)
            if (lane.dst == dst) {
                // Undoes what take recorded, both the flag and the single names, so
                // withdrawUntaken covers these files again. A check result already handed out does
                // not come back.
                if (lane.allTaken && sameFiles(lane.files, files)) lane.allTaken = false;
                for (const auto& file : files) lane.taken.erase(file);
            }
}

void EarlyUpload::withdraw(const fs::path& src) {
    Folder* folder = find(src);
    if (!folder) return;
    wait(*folder);
    // This marks the folder as withdrawn first, so the search below for markers still in use does
    // not count its own.
    withdrawFiles(*folder, false, "before their proof, which did not hold (they stay on " + session_->card() + ")");
    // Its uploading markers go too, unless another folder sent early still
    // stands behind one: no upload of the folder is under way any more.
    std::vector<UploadMarkers::MarkerTarget> still;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Folder& f : folders_)
            if (!f.withdrawn)
                for (const auto& m : f.markers) still.push_back(m);
    }
    CardSession& s = *session_;
    for (const auto& m : folder->markers) {
        if (std::find(still.begin(), still.end(), m) != still.end()) continue;
        // The list holds just the marker's name, so the delete touches nothing else in that
        // folder. It runs without the stop token and is carried out even when the run is stopping.
        auto list = ScratchFile::create(std::string(UploadMarkers::uploading) + "\n", ".files-from");
        if (!list || !runRclone(s, RcloneRunner::deleteListedArgs(*s.settings().rclone, m.dest, list->path())).ok())
            s.log("Warning: could not remove " + std::string(UploadMarkers::uploading) + " from " + m.dest, "info");
    }
}

// Belongs after pass 3 has taken its lanes: each folder left is marked withdrawn, and take no
// longer finds it. Markers at the destination are left alone here.
void EarlyUpload::withdrawUntaken() {
    std::vector<Folder*> all;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (Folder& f : folders_)
            if (!f.withdrawn) all.push_back(&f);
    }
    for (Folder* f : all) {
        wait(*f);
        withdrawFiles(*f, true, "ahead but did not check there");
    }
}

void EarlyUpload::withdrawFiles(Folder& folder, bool untakenOnly, const std::string& sent) {
    CardSession& s = *session_;
    // Set before any removal, so that find, take and takeMarkers pass over the folder from now on,
    // whether or not each file can be removed.
    folder.withdrawn = true;
    if (folder.heartbeat) folder.heartbeat->stop();
    folder.heartbeat.reset();
    const std::string name = folder.localDCIM.filename().string();
    const std::string parent = folder.localDCIM.parent_path().string();
    const auto names = DestinationCheck::uploadDestination(s) ? DestinationCheck::uploadDestination(s)->names()
                                                              : RcloneNames::Destination::remote;
    for (const Lane& lane : folder.lanes) {
        std::vector<std::string> files;
        // A full withdrawal lists every file of the lane. Otherwise files are left out when the
        // whole lane was taken or their own name was.
        for (const auto& f : lane.files)
            if (!untakenOnly || (!lane.allTaken && !lane.taken.count(f))) files.push_back(f);
        if (files.empty()) continue;
        // Only what the destination still holds as sent goes: a file there
        // that differs from the staged one is not ours to remove.
        std::set<std::string> matching, differing;
        bool compared = false;
        const auto text = LaneUpload::filesFromText(files, names);
        auto list = text ? ScratchFile::create(*text, ".files-from") : Result<ScratchFile>(Error{0, "unlisted"});
        auto report = ScratchFile::create("", ".combined");
        if (list && report) {
            auto args = RcloneRunner::checkArgs(*s.settings().rclone, parent, lane.dst, list->path());
            args.push_back("--combined");
            args.push_back(report->path());
            const ProcessResult check = runRclone(s, args);
            // rclone's check ends with 1 when files differ, and its report is still usable then.
            // After another status or a timeout `compared` stays false, so nothing is removed and
            // every file is named in the warning.
            if (!check.timedOut && (check.status == 0 || check.status == 1)) {
                compared = true;
                matching = LaneUpload::matchingFiles(report->path());
                differing = LaneUpload::listedAs(report->path(), '*');
            }
        }
        // In a local folder, what a copy of ours that was cut short (the run
        // stopped) left is ours as well.
        const auto destination = DestinationCheck::uploadDestination(s);
        // None for a remote destination, and the loop below then does not run: a differing file
        // there always stays.
        const std::optional<std::string> local = destination ? destination->folderOf(lane.dst) : std::nullopt;
        for (auto it = differing.begin(); local && it != differing.end();) {
            // If the staged file has 10 MB and the destination holds exactly its first 4 MB, the
            // check reports it as differing, yet it is moved to the files to remove. Any other
            // content stays.
            if (DestinationSurvey::unfinishedCopy(fs::path(*local) / *it, fs::path(parent) / *it)) {
                matching.insert(*it);
                it = differing.erase(it);
            } else {
                ++it;
            }
        }
        std::vector<std::string> gone(matching.begin(), matching.end());
        // A file the check could not compare is named too; one missing
        // there was never sent (or is gone already).
        std::vector<std::string> left;
        // With a matching, b differing and c not there, a is removed, b is named in the warning
        // and c appears in neither list.
        for (const auto& f : files)
            if (!compared || differing.count(f)) left.push_back(f);
        if (!gone.empty()) {
            const auto goneText = LaneUpload::filesFromText(gone, names);
            auto goneList =
                goneText ? ScratchFile::create(*goneText, ".files-from") : Result<ScratchFile>(Error{0, "unlisted"});
            if (!goneList || !runRclone(s, RcloneRunner::deleteListedArgs(*s.settings().rclone, lane.dst, goneList->path())).ok()) {
                // If the delete did not succeed, none of the files is claimed as removed; they all
                // move to the warning instead.
                left.insert(left.end(), gone.begin(), gone.end());
                gone.clear();
            }
        }
        if (!gone.empty()) {
            s.log("Removed " + std::to_string(gone.size()) + " file(s) of " + name + "/ from " + lane.dst +
                      " that this run sent " + sent + ": " + CardWipe::describe(gone, 5),
                  "info");
            // The journal entry is written only for files whose removal succeeded; those left
            // behind appear in the log warning alone.
            s.jlog("early_upload_withdrawn", {{"dcim", name}, {"dest", lane.dst}, {"files", static_cast<std::int64_t>(gone.size())}});
        }
        if (!left.empty()) {
            s.log("Warning: " + std::to_string(left.size()) + " file(s) of " + name + "/ that this run sent to " +
                      lane.dst + " were not removed there (it no longer holds them as sent): " +
                      CardWipe::describe(left, 5),
                  "fail");
        }
    }
}

}  // namespace ferrow
