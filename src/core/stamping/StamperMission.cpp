// Copyright, creator and mission stamping of a verified copy.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "foundation/FileWalk.hpp"
#include "foundation/PathText.hpp"
#include "foundation/SideBySide.hpp"
#include "foundation/UnicodeText.hpp"
#include "metadata/DeviceText.hpp"
#include "metadata/StayOpenExifTool.hpp"
#include "stamping/Mission.hpp"
#include "stamping/NotesFolder.hpp"
#include "stamping/Stamper.hpp"

namespace ferrow {

namespace {

constexpr std::size_t kBatchFiles = 150;
constexpr std::uint64_t kBatchBytes = 3'221'225'472;  // 3 GiB

// Whether a run reached its end: started, and not stopped by its time-out
// or a signal. (Files it could not write, it names.)
bool reachedEnd(const ProcessResult& r) { return !r.timedOut && r.status >= 0 && r.status < 128; }

// The last line of the trimmed standard output, or "done".
std::string lastLine(const ProcessResult& r) {
    const std::vector<std::string> lines = UnicodeText::splitLines(DeviceText::trimmed(r.stdoutText));
    return lines.empty() ? "done" : DeviceText::trimmed(lines.back());
}

}  // namespace

// Turns a mission into exiftool write arguments. Empty fields add nothing, so an empty result
// means there is no mission to write, and the callers branch on that.
std::vector<std::string> Stamper::missionTags(const Mission& mission) {
    std::vector<std::string> tags;
    if (!mission.title.empty()) {
        const std::string title = DeviceText::trimmed(mission.title);
        tags.push_back("-XMP-photoshop:Headline=" + title);
        tags.push_back("-XMP-dc:Title=" + title);
    }
    if (!mission.caption.empty()) tags.push_back("-MWG:Description=" + DeviceText::trimmed(mission.caption));
    if (!mission.description.empty())
        tags.push_back("-XMP-iptcExt:Event=" + DeviceText::trimmed(mission.description));
    if (!mission.keywords.empty()) {
        for (const std::string& keyword : ::ferrow::Mission::splitKeywords(mission.keywords)) {
            // exiftool takes the keyword out of the list before adding it, so stamping a file
            // twice leaves one copy. Other keywords already in the file stay, where a plain "="
            // would replace them.
            tags.push_back("-MWG:Keywords-=" + keyword);
            tags.push_back("-MWG:Keywords+=" + keyword);
        }
    }
    return tags;
}

// The exact text matters beyond the file: it is also what the reader is told under XMP-dc:Rights
// after a write. Year 2024 and tag "studio" give "© 2024 studio".
std::string Stamper::copyrightText(int year, const std::string& creatorTag) {
    return "\u00a9 " + std::to_string(year) + " " + creatorTag;
}

// Takes the count from the first line that has at least three words, contains "updated" and begins
// with a plain number. "    3 image files updated" gives 3; output without such a line gives 0.
long long Stamper::updated(const std::string& output) {
    for (const std::string& line : UnicodeText::splitLines(output)) {
        std::vector<std::string> pieces;
        std::string piece;
        // The added space ends the last word, which would otherwise never reach pieces. Only
        // spaces separate words; tabs, vertical tabs and form feeds are dropped without splitting.
        for (char c : line + " ") {
            if (c == ' ') {
                if (!piece.empty()) pieces.push_back(piece);
                piece.clear();
            } else if (c != '\t' && c != '\v' && c != '\f') {
                piece += c;
            }
        }
        if (pieces.size() < 3 || line.find("updated") == std::string::npos) continue;
        const std::string& first = pieces.front();
        // Eighteen digits fit a long long and nineteen may not, so the length limit keeps
        // std::stoll from throwing.
        if (first.empty() || first.size() > 18 || first.find_first_not_of("0123456789") != std::string::npos) continue;
        return std::stoll(first);
    }
    return 0;
}

bool Stamper::embedStamps(const std::string& localDCIM, const std::string& creatorTag, int year,
                          const std::optional<Mission>& mission) const {
    return stampBatches(localDCIM, creatorTag, year, mission, nullptr);
}

// Decides writes without running any. A file gets a want, or goes on the carrying list when
// nothing is left to write, or gets neither when the reader cannot tell. The report dereferences
// complete, so it must not be null, and it holds no answer until the report has run.
Stamper::StepPlan Stamper::planStamps(const std::string& localDCIM, const std::string& creatorTag, int year,
                                      const std::optional<Mission>& mission, std::shared_ptr<bool> complete,
                                      const FolderPaths& folderPaths) const {
    StepPlan plan;
    std::vector<std::string> paths;
    for (const WalkedFile& f : stampedFiles(localDCIM)) {
        const std::string ext = DeviceText::lowercased(f.suffix());
        // The extensions sit at the odd positions of extFlags, each after the option that
        // introduces it to exiftool; hence the start at 1 and the step of 2.
        for (std::size_t i = 1; i < extFlags().size(); i += 2) {
            if (ext == "." + extFlags()[i]) {
                paths.push_back(f.path());
                break;
            }
        }
    }
    const std::string copyright = copyrightText(year, creatorTag);
    const std::vector<std::string> missionArgs = mission ? missionTags(*mission) : std::vector<std::string>{};
    // stampBatches builds the same arguments again for files no want covers. Change both lists
    // together, or files of one card get different stamps depending on whether the reader knew
    // them.
    std::vector<std::string> stampArgs = {"-MWG:Creator=" + creatorTag, "-MWG:Copyright=" + copyright,
                                          "-XMP-xmpRights:UsageTerms=All Rights Reserved", "-XMP-xmpRights:Marked=True"};
    stampArgs.insert(stampArgs.end(), missionArgs.begin(), missionArgs.end());
    // A file whose copyright the run's read tells gets its write settled
    // here; the others are left to exiftool's condition, in the report.
    if (exif) exif->prefetch(paths);
    // Every file of a kind is written the same: its arguments held once.
    const auto missionShared = std::make_shared<const std::vector<std::string>>(missionArgs);
    const auto stampShared = std::make_shared<const std::vector<std::string>>(std::move(stampArgs));
    const auto copyrightNoted = std::make_shared<const std::vector<std::pair<std::string, std::string>>>(
        std::vector<std::pair<std::string, std::string>>{{"XMP-dc:Rights", copyright}});
    // The files known to carry a copyright already, with no mission to
    // write: nothing to write.
    auto carrying = std::make_shared<std::vector<std::string>>();
    plan.wants.reserve(paths.size());
    for (std::string& path : paths) {
        // No value means that the reader cannot tell or that there is no reader. Such a file gets
        // no want, and its absence from the settled map later sends it to the conditional run.
        const std::optional<bool> rights = exif ? exif->carriesRights(path) : std::nullopt;
        if (!rights) continue;
        if (*rights && missionArgs.empty()) {
            carrying->push_back(std::move(path));
            continue;
        }
        Want want;
        want.file = folderPaths.of(std::move(path));
        want.arguments = *rights ? missionShared : stampShared;
        if (!*rights) want.noted = copyrightNoted;
        plan.wants.push_back(std::move(want));
    }
    paths = {};
    // The callback holds this, so the Stamper must outlive the plan. Its map points into
    // settled.wants, which must not grow or move while stampBatches runs.
    plan.report = [this, localDCIM, creatorTag, year, mission, complete, carrying](StepPlan& settled) {
        SettledStamps byPath;
        for (const Want& want : settled.wants) byPath.emplace(want.path(), &want);
        // A null entry means known and finished. Without it stampBatches would take the path for
        // unknown and run exiftool on it for nothing.
        for (const std::string& path : *carrying) byPath.emplace(path, nullptr);
        *complete = stampBatches(localDCIM, creatorTag, year, mission, &byPath);
    };
    return plan;
}

// Carries on after a failed batch and returns false if any batch missed a file. With settled
// given, it reads the outcome of the writes already run and starts exiftool only for files absent
// from the map; with null it does every write itself.
bool Stamper::stampBatches(const std::string& localDCIM, const std::string& creatorTag, int year,
                           const std::optional<Mission>& mission,
                           const SettledStamps* settled) const {
    struct Listed {
        std::string path;
        std::uint64_t size = 0;
    };
    std::vector<Listed> files;
    for (WalkedFile& f : stampedFiles(localDCIM)) {
        std::string ext = f.suffix();
        // substr(1) below throws on an empty string, so files without a suffix must leave here.
        if (ext.empty()) continue;
        for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        for (std::size_t i = 1; i < extFlags().size(); i += 2) {
            if (ext.substr(1) == extFlags()[i]) {
                files.push_back(Listed{f.path(), f.size});
                break;
            }
        }
    }
    const std::string copyright = copyrightText(year, creatorTag);
    const std::vector<std::string> missionArgs = mission ? missionTags(*mission) : std::vector<std::string>{};
    const bool withMission = !missionArgs.empty();
    // A folder with nothing to stamp counts as success, without a log line or a record.
    if (files.empty()) return true;

    say("STAMPS \u25b6 copyright='" + copyright + "' creator='" + creatorTag + "'" +
            (withMission ? " + mission metadata" : "") + " \u2014 " + std::to_string(files.size()) +
            " file(s), one rewrite each",
        "info");

    std::vector<std::vector<const Listed*>> batches;
    std::uint64_t bytes = 0;
    for (const Listed& f : files) {
        // A file joins the open batch only if both limits still hold with it. Sizes of 2, 2 and
        // 0.5 GiB give two batches: the second file would bring the first batch to 4 GiB, while
        // the third brings the second to 2.5. A file over 3 GiB gets a batch of its own.
        if (batches.empty() || batches.back().size() >= kBatchFiles || bytes + f.size > kBatchBytes) {
            batches.emplace_back();
            bytes = 0;
        }
        batches.back().push_back(&f);
        bytes += f.size;
    }

    const NotesFolder notesFolder;
    const std::vector<std::string> copyrightArgs = {"-MWG:Creator=" + creatorTag, "-MWG:Copyright=" + copyright,
                                                    "-XMP-xmpRights:UsageTerms=All Rights Reserved",
                                                    "-XMP-xmpRights:Marked=True"};
    // A file without a copyright gets it and the mission in one rewrite.
    std::vector<std::string> stampArgs = copyrightArgs;
    stampArgs.insert(stampArgs.end(), missionArgs.begin(), missionArgs.end());
    long long copyrightCount = 0, missionCount = 0;
    int incomplete = 0;
    std::size_t done = 0;
    for (const auto& batch : batches) {
        setPhase("Please stand by \u2014 writing copyright" + std::string(withMission ? " and mission details" : "") +
                 " into your files: " + std::to_string(done) + " of " + std::to_string(files.size()) +
                 " done. Each file is rewritten once; a slow staging disk makes this the longest wait.");
        std::uint64_t batchBytes = 0;
        std::vector<std::string> paths;
        for (const Listed* f : batch) {
            batchBytes += f->size;
            paths.push_back(f->path);
        }
        // Allows 8 MB a second plus a minute, and at least two minutes: 1.6 GB gets 200 + 60 = 260
        // seconds, anything below 480 MB gets 120. Each parallel part is given the time of the
        // whole batch, not of its share.
        const double timeout = std::max(static_cast<double>(batchBytes) / 8'000'000 + 60, 120.0);
        // Whether each file already carries a copyright, from the run's own
        // read where the reader keeps one. A file known to carry one takes
        // the mission alone, a file known to lack one the copyright and the
        // mission: each read once and rewritten once, with no condition.
        // Each run names the files it could not write ("-efile"); a run
        // that did not reach its end leaves its files unknown, so missed.
        std::vector<std::string> missedHere, unwritable;
        std::map<std::string, std::string> missedCause;  // each missed file's own
        std::string cause;
        std::vector<std::string> lacking, carrying, unknown;
        // With settled writes: the files of each kind whose write is done.
        std::vector<const Want*> lackingSettled, carryingSettled;
        if (settled) {
            for (const std::string& path : paths) {
                const auto found = settled->find(path);
                if (found == settled->end()) unknown.push_back(path);
                else if (found->second && found->second->noted) lackingSettled.push_back(found->second);
                else if (found->second) carryingSettled.push_back(found->second);
            }
        } else {
            if (exif) exif->prefetch(paths);
            for (const std::string& path : paths) {
                const std::optional<bool> rights = exif ? exif->carriesRights(path) : std::nullopt;
                (!rights ? unknown : *rights ? carrying : lacking).push_back(path);
            }
        }
        // Counts the writes that landed and sorts the others into the batch's two failure lists.
        // Only missed files keep a cause of their own and are named one by one later; unwritable
        // ones are just counted.
        const auto settledOf = [&](const std::vector<const Want*>& wants) {
            long long landed = 0;
            for (const Want* w : wants) {
                if (w->done) {
                    ++landed;
                    continue;
                }
                (w->result.unwritable ? unwritable : missedHere).push_back(w->path());
                if (!w->result.unwritable) missedCause.emplace(w->path(), w->result.cause);
                if (cause.empty()) cause = w->result.cause;
            }
            return landed;
        };
        // The runs started for a batch all pass through here, which keeps the failure lists and
        // the reader's record of the files in step. Call it from one thread at a time, as those
        // lists have no lock.
        const auto check = [&](const ProcessResult& r, const std::vector<std::string>& runFiles,
                               const std::optional<std::string>& errors, bool withCopyright) {
            WriteCheck c = WriteCheck::ofRun(r, runFiles, NotesFolder::take(errors));
            // The run's reader keeps its read of the files written, with
            // the copyright they now carry.
            if (exif) {
                std::vector<std::pair<std::string, std::string>> values;
                if (withCopyright) values.emplace_back("XMP-dc:Rights", copyright);
                for (const std::string& path : c.landed) exif->noteWritten(path, values);
            }
            if (cause.empty()) cause = !c.cause.empty() ? c.cause : c.unwritable.empty() ? "" : WriteCheck::causeOf(r);
            missedHere.insert(missedHere.end(), c.missed.begin(), c.missed.end());
            for (const std::string& path : c.missed) missedCause.emplace(path, c.causeFor(path));
            unwritable.insert(unwritable.end(), c.unwritable.begin(), c.unwritable.end());
            return c;
        };
        // Each run's files are shared out to the writer's workers, a part
        // each, side by side; every part is checked as a run of its own.
        const std::size_t workers = static_cast<std::size_t>(std::max(1, writer ? writer->workers() : 1));
        struct Part {
            std::vector<std::string> files;
            std::optional<std::string> errors, listed;
            ProcessResult result;
        };
        // Splits one group of files and runs exiftool on the parts at the same time, handing back
        // the results unchecked. argsOf is called from inside the parallel work, so it may only
        // read what it captures.
        const auto inParts = [&](const std::vector<std::string>& runFiles, const std::string& kind, bool listing,
                                 const std::function<std::vector<std::string>(const Part&)>& argsOf) {
            const std::size_t count = std::min(workers, runFiles.size());
            std::vector<Part> parts(count);
            for (std::size_t k = 0; k < count; ++k) {
                // The bounds leave no gap or overlap, and sizes differ by one at most: ten files
                // in four parts are cut at 0, 2, 5, 7 and 10. count never exceeds the number of
                // files, so no part is empty.
                const std::size_t from = runFiles.size() * k / count, to = runFiles.size() * (k + 1) / count;
                parts[k].files.assign(runFiles.begin() + static_cast<std::ptrdiff_t>(from),
                                      runFiles.begin() + static_cast<std::ptrdiff_t>(to));
                const std::string suffix = count == 1 ? "" : "-" + std::to_string(k);
                parts[k].errors = notesFolder.file(kind + "errors" + suffix);
                if (listing) parts[k].listed = notesFolder.file(kind + "rights" + suffix);
            }
            SideBySide::each(count, static_cast<int>(count), [&](std::size_t k) {
                parts[k].result = run(argsOf(parts[k]), parts[k].files, timeout);
            });
            return parts;
        };
        copyrightCount += settledOf(lackingSettled);
        if (!lacking.empty()) {
            for (const Part& part : inParts(lacking, "lacking-", false, [&](const Part& p) {
                     std::vector<std::string> args = stampArgs;
                     if (p.errors) args.insert(args.end(), {"-efile", *p.errors});
                     args.insert(args.end(), {"-m", "-overwrite_original"});
                     return args;
                 })) {
                const WriteCheck c = check(part.result, part.files, part.errors, true);
                copyrightCount += static_cast<long long>(c.landed.size());
            }
        }
        // The rest is left to exiftool's condition. Run B (the files without
        // a copyright get it and the mission) notes the files that fail its
        // condition: those, and only those, carry a copyright.
        if (!unknown.empty()) {
            for (const Part& part : inParts(unknown, "unknown-", withMission, [&](const Part& p) {
                     // exiftool tests the condition on each file as it reads it. A file that has
                     // XMP-dc:Rights is skipped, and its name goes to the -efile4 list, apart from
                     // the errors that -efile collects.
                     std::vector<std::string> args = {"-if", "not $XMP-dc:Rights"};
                     args.insert(args.end(), stampArgs.begin(), stampArgs.end());
                     if (p.listed) args.insert(args.end(), {"-efile4", *p.listed});
                     if (p.errors) args.insert(args.end(), {"-efile", *p.errors});
                     args.insert(args.end(), {"-m", "-overwrite_original"});
                     return args;
                 })) {
                const ProcessResult& b = part.result;
                const std::optional<std::string>& listed = part.listed;
                // A run that stopped early may have listed only some of the files it skipped, so
                // none of the part's files go on to the mission run from here.
                if (!reachedEnd(b)) {
                    check(b, part.files, part.errors, true);
                    NotesFolder::take(listed);
                    continue;
                }
                // A list exiftool could not write, or one shorter than its
                // count, proves nothing: then every file it did not fail
                // gets the mission in run A too (written again, the same).
                const std::set<std::string> failedCondition = NotesFolder::take(listed);
                // The list must hold as many names as exiftool counted. With "12 files failed
                // condition" and 11 names, one skipped file would go without the mission
                // unnoticed.
                const bool listComplete =
                    listed && WriteCheck::countOf(b.stdoutText, "files failed condition") ==
                                  static_cast<long long>(failedCondition.size());
                std::vector<std::string> written;
                for (const std::string& path : part.files)
                    if (!failedCondition.count(path)) written.push_back(path);
                const WriteCheck c = check(b, written, part.errors, true);
                copyrightCount += static_cast<long long>(c.landed.size());
                if (withMission) {
                    for (const std::string& path : part.files) {
                        // carrying grows here, which is why the mission run has to follow the
                        // conditional one.
                        if (failedCondition.count(path)) carrying.push_back(path);
                        else if (!listComplete && std::find(c.landed.begin(), c.landed.end(), path) == c.landed.end() &&
                                 std::find(c.missed.begin(), c.missed.end(), path) == c.missed.end() &&
                                 std::find(c.unwritable.begin(), c.unwritable.end(), path) == c.unwritable.end())
                            carrying.push_back(path);
                    }
                }
            }
        }
        // Run A: the mission alone for the files that carry a copyright.
        missionCount += settledOf(carryingSettled);
        if (withMission && !carrying.empty()) {
            for (const Part& part : inParts(carrying, "carrying-", false, [&](const Part& p) {
                     std::vector<std::string> a = missionArgs;
                     if (p.errors) a.insert(a.end(), {"-efile", *p.errors});
                     a.insert(a.end(), {"-m", "-overwrite_original"});
                     return a;
                 })) {
                const WriteCheck c = check(part.result, part.files, part.errors, false);
                missionCount += static_cast<long long>(c.landed.size());
            }
        }
        if (!missedHere.empty() || !unwritable.empty()) {
            for (const std::string& path : missedHere) {
                // exiftool writes a temporary file beside the original and then renames it. A
                // stopped run can leave that file behind, and exiftool refuses to write the
                // original again while it exists.
                removeExiftoolTemp(path);
                const auto own = missedCause.find(path);
                missed({path}, own != missedCause.end() ? own->second : cause);
            }
            // A path may stand in the lists more than once, and the set counts it once: three
            // missed and two unwritable with one in common make 4 files, not 5.
            std::set<std::string> distinct(missedHere.begin(), missedHere.end());
            distinct.insert(unwritable.begin(), unwritable.end());
            const std::size_t kept = distinct.size();
            if (kept >= batch.size()) {
                say("STAMPS \u26a0 a batch of " + std::to_string(batch.size()) + " file(s) did not finish (" + cause +
                        ") \u2014 those files keep their original metadata.",
                    "info");
            } else {
                say("STAMPS \u26a0 exiftool wrote " + std::to_string(batch.size() - kept) + " of " +
                        std::to_string(batch.size()) + " file(s) of a batch; " + std::to_string(kept) +
                        " keep their original metadata (" + cause + ").",
                    "info");
            }
            ++incomplete;
        }
        done += batch.size();
    }

    std::string summary = "STAMPS " + std::string(incomplete ? "\u26a0" : "\u2713") + "  copyright on " +
                          std::to_string(copyrightCount) + " file(s)";
    if (withMission) summary += ", mission metadata on " + std::to_string(copyrightCount + missionCount);
    if (incomplete) summary += "; " + std::to_string(incomplete) + " batch(es) incomplete";
    say(summary, incomplete ? "info" : "ok");
    record("copyright_embed", {{"dcim", PathText::lastComponent(localDCIM)},
                               {"outcome", incomplete ? "partial" : "ok"},
                               {"summary", "copyright " + std::to_string(copyrightCount) + ", mission " +
                                               std::to_string(copyrightCount + missionCount)}});
    return incomplete == 0;
}

// Lets exiftool walk the folder in a single run and works out afterwards which files it should
// have written. Nothing is returned, so failures show only through missed and the log.
void Stamper::embedMissionMeta(const std::string& localDCIM, const Mission& mission) const {
    setPhase("Please stand by \u2014 writing the mission title and keywords into every file. Each file is rewritten, "
             "so large cards take a while.");
    const std::vector<std::string> tags = missionTags(mission);
    // Without a tag to assign, exiftool would read the files and print their metadata instead of
    // writing, so the run is left out.
    if (tags.empty()) return;
    say("MISSION META \u25b6 Embedding", "info");
    const std::string root = absoluteFolder(localDCIM);
    const NotesFolder notes;
    const std::optional<std::string> errors = notes.file("errors");
    // exiftool walks the folder itself: it is told to leave out what begins
    // with a dot ("._" files a Mac left among them).
    std::vector<std::string> args = {"-r", "-i", "HIDDEN"};
    args.insert(args.end(), extFlags().begin(), extFlags().end());
    args.insert(args.end(), tags.begin(), tags.end());
    if (errors) args.insert(args.end(), {"-efile", *errors});
    args.insert(args.end(), {"-m", "-overwrite_original"});
    const ProcessResult r = run(args, {root}, 600);
    // The files the run was to write: those of the nine kinds below the
    // folder that its walk takes.
    std::vector<std::string> files;
    // This walk has to pick the same files as the run's own extension and HIDDEN rules. One file
    // too many here would enter the check although exiftool was never meant to write it.
    for (const WalkedFile& f : stampedFiles(root)) {
        if (f.name().starts_with(".")) continue;
        const std::string ext = DeviceText::lowercased(f.suffix());
        for (std::size_t i = 1; i < extFlags().size(); i += 2) {
            if (ext == "." + extFlags()[i]) {
                files.push_back(f.path());
                break;
            }
        }
    }
    const WriteCheck check = WriteCheck::ofRun(r, files, NotesFolder::take(errors));
    // This comes before the outcome is looked at, so missed files are named even when the log
    // below tells only of a time-out or an error.
    for (const std::string& path : check.missed) {
        removeExiftoolTemp(path);
        missed({path}, check.causeFor(path));
    }
    if (r.timedOut) {
        say("MISSION META \u26a0  timed out \u2014 skipped.", "info");
    } else if (r.status != 0) {
        say("MISSION META \u26a0  exiftool error: " + WriteCheck::causeOf(r), "info");
    } else if (!check.complete()) {
        say("MISSION META \u26a0  " + std::to_string(check.missed.size()) + " file(s) without the mission: " +
                check.cause,
            "info");
    } else {
        say("MISSION META \u2713  " + lastLine(r), "ok");
    }
}

}  // namespace ferrow
