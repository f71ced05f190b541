/*
 * Finds out which camera each staged file came from and writes the serial number, make, model and
 * firmware the file lacks, or a sidecar for kinds that take no tags. plan() reads the identities
 * into tree_, turns them into jobs_, hands the in-place writes out as wants and writes the
 * sidecars itself. report() comes after those wants are written and matches each job with its
 * result. Jobs point into tree_ and hold indexes into the wants, so neither may be rebuilt or
 * reordered between the two calls.
 */
#include "stamping/IdentityStep.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PathText.hpp"
#include "foundation/SideBySide.hpp"
#include "foundation/UnicodeText.hpp"
#include "metadata/DeviceText.hpp"

namespace ferrow {

namespace {

using IdentitySteady = std::chrono::steady_clock;

bool identityListed(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The progress of identity resolution: quarter lines in the log and a
// status line refreshed at most twice a second.
class IdentityProgress {
public:
    explicit IdentityProgress(const StampTools& tools) : tools_(tools), start_(IdentitySteady::now()) {}

    void operator()(int done, int total) {
        // Keeps the divisions by `total` here and by `done` further down from dividing by zero.
        if (done < 1 || total < 1) return;
        // Widened before the multiplication, so that a large count times 100 cannot overflow an
        // int.
        const long long pct = static_cast<long long>(done) * 100 / total;
        if (pct >= milestone_ && done < total) {
            tools_.say("IDENTITY \u25b6 " + std::to_string(pct) + "% \u2014 " + std::to_string(done) + " of " +
                           std::to_string(total) + " file(s) read",
                       "info");
            // Moves to the next quarter above the current percentage, so a jump logs one line and
            // not several: at 60%, 60 / 25 is 2 and the next line is due at 75%.
            milestone_ = (pct / 25 + 1) * 25;
        }
        const auto now = IdentitySteady::now();
        // The first call and the last one always get through, so the status line appears at once
        // and ends on the full count.
        if (done < total && refreshed_ && now - *refreshed_ < std::chrono::milliseconds(500)) return;
        refreshed_ = now;
        std::string remainder;
        if (done < total) {
            const double elapsed = std::chrono::duration<double>(now - start_).count();
            // Assumes the rest goes at the average pace so far: 50 of 200 files in 30 seconds
            // leave 150 at 0.6 seconds each, so 90 seconds, shown as "about 2 min left".
            remainder = remainderText(elapsed / done * (total - done));
        }
        tools_.setPhase("Please stand by \u2014 identifying the camera: " + std::to_string(done) + " of " +
                        std::to_string(total) + " files (" + std::to_string(pct) + "%)" + remainder +
                        ". Reading each file's serial number and model so it goes to the right folder. Card upload "
                        "starts after this.");
    }

    static std::string remainderText(double remaining) {
        if (remaining >= 90) {
            return " \u00b7 about " + std::to_string(static_cast<long long>(std::ceil(remaining / 60))) + " min left";
        }
        // Never shows less than one second while files remain.
        const long long seconds = std::max(1LL, static_cast<long long>(std::llround(remaining)));
        return " \u00b7 about " + std::to_string(seconds) + " s left";
    }

private:
    const StampTools& tools_;
    IdentitySteady::time_point start_;
    long long milestone_ = 25;
    std::optional<IdentitySteady::time_point> refreshed_;
};

// "-XMP:<tag>=" + value when the value is known and the file has no
// non-blank tag of that name.
void addMissing(std::vector<std::string>& out, const char* tag, const std::string& value, const TagMap* tags) {
    if (value.empty()) return;
    // Without any tags read for the file, each known value counts as missing and is written.
    if (tags) {
        const auto found = tags->find(tag);
        if (found != tags->end() && !DeviceText::trimmed(found->second).empty()) return;
    }
    out.push_back(std::string("-XMP:") + tag + "=" + value);
}

}  // namespace

IdentityStep::IdentityStep(StampTools tools, std::string localDCIM)
    : StampStep(std::move(tools), std::move(localDCIM)) {}

const std::vector<std::string>& IdentityStep::stampableExts() {
    // Lower case and with the dot, because settleJob() compares them with the lowercased suffix. A
    // kind in neither this list nor the sidecar list is skipped.
    static const std::vector<std::string> exts = {".mp4", ".mov", ".osv", ".jpg",  ".jpeg", ".dng", ".raf",
                                                  ".hif", ".heif", ".heic", ".tif", ".tiff", ".lrf", ".thm"};
    return exts;
}

const std::vector<std::string>& IdentityStep::sidecarOnlyExts() {
    static const std::vector<std::string> exts = {".srt"};
    return exts;
}

StepPlan IdentityStep::plan(const FolderPaths& paths) {
    const std::string root = StampTools::absoluteFolder(localDCIM_);
    resolve(root);
    // resolved_ stays false here, so report() stays silent for a folder without media.
    if (tree_.identities.empty()) return {};
    resolved_ = true;
    tools_.say("IDENTITY \u25b6 Resolving " + std::to_string(tree_.identities.size()) + " media file(s) in staging\u2026",
               "info");
    // What each file needs is settled first; the writes then go side by
    // side to the writer's workers, and their lines are logged in the
    // files' order once every write is known.
    settleJobs(root);
    // This moves the paths out of the in-place jobs. The sidecar jobs keep theirs, which
    // writeSidecars() and report() still need.
    StepPlan planned{wantsOf(paths)};
    writeSidecars();
    return planned;
}

void IdentityStep::resolve(const std::string& root) {
    const std::size_t n = FileWalk::regularFiles(root).size();
    tools_.say("IDENTITY \u25b6 Reading camera identity from " + std::to_string(n) +
                   " file(s) in staging \u2014 please stand by, this can take a couple of minutes on large cards\u2026",
               "info");
    tools_.setPhase("Please stand by \u2014 identifying the camera in " + std::to_string(n) +
                    " files: reading each file's serial number and model so it goes to the right folder. Card upload "
                    "will start shortly.");
    const std::shared_ptr<const ExifToolReading> reader = tools_.readerOrOwn();
    IdentityProgress progress(tools_);
    // `progress` is captured by reference and lives only as long as this method, so the callback
    // must not be kept after the call.
    tree_ = IdentityRules::resolveTree(root, *reader, [&progress](int done, int total) { progress(done, total); });
}

void IdentityStep::settleJobs(const std::string& root) {
    std::map<std::string, WalkedFile> walked;
    for (WalkedFile& f : FileWalk::regularFiles(root)) {
        // The key is taken before the entry is moved into the map.
        std::string rel = f.relativePath();
        walked.emplace(std::move(rel), std::move(f));
    }
    std::vector<std::string> rels;
    for (const auto& [rel, identity] : tree_.identities) rels.push_back(rel);
    // A fixed order makes the log lines repeatable, and also which file supplies the serial and
    // model that go into the record.
    std::sort(rels.begin(), rels.end(),
              [](const std::string& a, const std::string& b) { return UnicodeText::lessThan(a, b); });
    for (const std::string& rel : rels) settleJob(rel, tree_.identities.at(rel), walked);
}

// Ends in exactly one outcome for each file: unresolved, skipped, already complete, or a job whose
// outcome report() counts later.
void IdentityStep::settleJob(const std::string& rel, const Identity& id,
                             const std::map<std::string, WalkedFile>& walked) {
    ++steps_[id.step.empty() ? "none" : id.step];
    // Firmware alone does not identify a camera, so such a file stays unresolved.
    if (id.serial.empty() && id.make.empty() && id.model.empty()) {
        ++unresolved_;
        return;
    }
    // The model comes from the same file as the serial, so the recorded pair belongs to one
    // camera. This happens before the checks below, so a file that is then skipped can still
    // supply it.
    if (firstSerial_.empty() && !id.serial.empty()) {
        firstSerial_ = id.serial;
        firstModel_ = id.model;
    }
    const auto entry = walked.find(rel);
    if (entry == walked.end()) {  // vanished since it was read
        ++skipped_;
        return;
    }
    std::string path = entry->second.path();
    const std::string suffix = ASCII::lowercased(entry->second.suffix());

    if (identityListed(sidecarOnlyExts(), suffix)) {
        // The sidecar's name is added to the full file name: "clip.srt" gets "clip.srt.xmp". One
        // that exists is taken as finished and is not compared with the identity.
        if (StampTools::exists(path + ".xmp")) {
            ++complete_;
            return;
        }
        jobs_.push_back(Job{&id, std::move(path), true, {}, 0, false, {}});
        return;
    }
    if (!identityListed(stampableExts(), suffix)) {
        ++skipped_;
        return;
    }

    const auto read = tree_.tags.find(rel);
    const TagMap* tags = read == tree_.tags.end() ? nullptr : &read->second;
    std::vector<std::string> assignments;
    addMissing(assignments, "SerialNumber", id.serial, tags);
    addMissing(assignments, "Make", id.make, tags);
    addMissing(assignments, "Model", id.model, tags);
    addMissing(assignments, "Firmware", id.firmware, tags);
    // A file that already has all the known values is not rewritten.
    if (assignments.empty()) {
        ++complete_;
        return;
    }
    jobs_.push_back(
        Job{&id, std::move(path), false, PackedAssignments::of(StampTools::assignmentsOf(assignments)), 0, false, {}});
}

std::vector<Want> IdentityStep::wantsOf(const FolderPaths& paths) {
    std::vector<Want> wants;
    wants.reserve(jobs_.size());
    for (Job& job : jobs_) {
        if (job.sidecar) continue;
        Want want;
        want.file = paths.of(std::move(job.path));
        want.checked = std::move(job.assignments);
        job.assignments = {};
        // Taken before the push, so it is the index the want is about to get. Sidecar jobs have
        // none: for a sidecar followed by two photos, the photos are jobs 1 and 2 but wants 0 and
        // 1.
        job.want = wants.size();
        wants.push_back(std::move(want));
    }
    return wants;
}

void IdentityStep::writeSidecars() {
    // Each call changes only its own job, and jobs_ keeps its size meanwhile, so the workers need
    // no lock.
    SideBySide::each(jobs_.size(), tools_.workers(), [this](std::size_t i) {
        if (jobs_[i].sidecar) writeSidecar(jobs_[i]);
    });
}

// Written under a name of its own and renamed into place, so that a sidecar
// that exists is whole: a stopped write never passes for a finished one on
// the next run.
void IdentityStep::writeSidecar(Job& job) const {
    const Identity& id = *job.id;
    const std::string sidecar = job.path + ".xmp";
    // The process ID keeps two running processes off each other's partial file, and the .xmp
    // ending tells exiftool which format to create. A leftover of that name is removed first
    // because exiftool's -o does not overwrite an existing file.
    const std::string partial = job.path + ".partial-" + std::to_string(::getpid()) + ".xmp";
    ::unlink(partial.c_str());
    std::vector<std::string> args = {"-o", partial};
    for (const auto& [tag, value] : {std::pair<const char*, const std::string&>{"SerialNumber", id.serial},
                                     {"Make", id.make},
                                     {"Model", id.model},
                                     {"Firmware", id.firmware}}) {
        if (!value.empty()) args.push_back(std::string("-XMP:") + tag + "=" + value);
    }
    const ProcessResult r = tools_.run(args, {}, 15);
    // Both names lie in the same folder, so the rename stays on one file system and puts the whole
    // sidecar in place in a single step.
    if (r.ok() && StampTools::exists(partial) && ::rename(partial.c_str(), sidecar.c_str()) == 0) {
        job.sidecarWritten = true;
    } else {
        ::unlink(partial.c_str());
        const std::string why = WriteCheck::causeOf(r);
        // The general text covers a run that gives no cause of its own, such as one that went well
        // but whose rename failed.
        job.sidecarCause = why.empty() ? "its identity sidecar could not be written" : why;
    }
}

// Goes through the jobs in the order settleJobs() fixed, whatever order the writes finished in.
void IdentityStep::report(const StepPlan& written) {
    if (!resolved_) return;
    int stamped = 0, sidecars = 0;
    for (const Job& job : jobs_) {
        const Identity& id = *job.id;
        if (job.sidecar) {
            if (job.sidecarWritten) {
                ++sidecars;
            } else {
                tools_.missed({job.path}, job.sidecarCause);
                ++skipped_;
            }
            continue;
        }
        const Want& want = written.wants[job.want];
        const FileWrite& w = want.result;
        const std::string name = PathText::lastComponent(want.path());
        // Must come before the test for completeness: a file left alone has nothing missing, so
        // complete() is true and it would be counted as stamped.
        if (w.leftAlone) {  // named where the run left it alone
            ++skipped_;
            continue;
        }
        if (!w.complete()) {
            tools_.say("  write failed for " + name + ": " + w.cause, "info");
            // A file exiftool cannot write at all is logged and counted as skipped, but not listed
            // as missed, since the stamping itself did not fail.
            if (!w.unwritable) tools_.missed({want.path()}, w.cause);
            ++skipped_;
            continue;
        }
        ++stamped;
        tools_.say("  stamped [" + id.step + "] " + (id.serial.empty() ? id.model : id.serial) + " \u2192 " + name,
                   "ok");
    }
    summarize(stamped, sidecars);
}

// After one plan() and its report(), the five counts add up to the number of identities, since
// each file ends in just one of them. The steps are counted apart from that and include the
// unresolved files.
void IdentityStep::summarize(int stamped, int sidecars) const {
    tools_.say("IDENTITY \u2713  stamped=" + std::to_string(stamped) + "  sidecars=" + std::to_string(sidecars) +
                   "  already-complete=" + std::to_string(complete_) + "  unresolved=" + std::to_string(unresolved_) +
                   "  skipped=" + std::to_string(skipped_),
               unresolved_ != 0 || skipped_ != 0 ? "info" : "ok");
    JSONObject stepCounts;
    std::vector<std::string> stepNames;
    for (const auto& [step, count] : steps_) stepNames.push_back(step);
    // Sorted so that the record lists the steps in the same order on each run.
    std::sort(stepNames.begin(), stepNames.end(),
              [](const std::string& a, const std::string& b) { return UnicodeText::lessThan(a, b); });
    for (const std::string& step : stepNames) stepCounts.set(step, steps_.at(step));
    tools_.record("identity_stamp", {{"dcim", PathText::lastComponent(localDCIM_)},
                                     {"stamped", stamped},
                                     {"sidecars", sidecars},
                                     {"already_complete", complete_},
                                     {"unresolved", unresolved_},
                                     {"skipped", skipped_},
                                     {"steps", std::move(stepCounts)},
                                     {"serial", firstSerial_},
                                     {"model", firstModel_}});
}

}  // namespace ferrow
