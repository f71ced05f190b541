/*
 * Uploads a staged card folder with rclone and works out which of the card's files are proven at
 * the destination. rcloneUploadAll turns the routed lanes into one file list per lane; sendList
 * then asks EarlyUpload what already went up and has rcloneCopyAndCheck do the rest, copy first
 * and check second. rclone's output runs through a LineHandler, which posts progress, logs errors
 * and keeps the lines that are read afterwards. A clean exit is not enough for sendList: a file
 * must also stand as matching in the check's report. checkCardFolder sends nothing and asks the
 * destination about this card's earlier uploads.
 */
#include "engine/upload/LaneUpload.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "destinations/Destination.hpp"
#include "destinations/RcloneNames.hpp"
#include "destinations/RcloneRunner.hpp"
#include "engine/shared/CardFiles.hpp"
#include "engine/upload/CatalogUpload.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/EarlyUpload.hpp"
#include "foundation/ScratchFile.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/ListText.hpp"
#include "stamping/Stamper.hpp"
#include "foundation/PathText.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "engine/records/EngineEvent.hpp"

namespace ferrow::LaneUpload {

namespace {

namespace fs = std::filesystem;

// The limit for a copy, a lane's check and a card folder's check alike; the listing of day folders
// has a much shorter one of its own.
constexpr double kRcloneTimeout = 86400;

// The steady clock does not jump when the computer's time is set, so speeds worked out from two
// readings stay right. The value means something only as a difference between two readings.
double systemUptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Decimal megabytes: 12345678 bytes per second reads "12.3MB/s".
std::string speedText(double bytesPerSecond) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1fMB/s", bytesPerSecond / 1000000.0);
    return buf;
}

// Hours are not wrapped into days: 3725 seconds read "1:02:05" and 90000 read "25:00:00". A
// negative estimate shows as "0:00:00".
std::string etaText(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return buf;
}

// The naming rules differ by destination, and filesFromText may refuse a name because of them.
// With no upload destination, the rules for a remote apply.
RcloneNames::Destination namesFor(const CardSession& session) {
    const auto destination = DestinationCheck::uploadDestination(session);
    return destination ? destination->names() : RcloneNames::Destination::remote;
}

// Sends one list of files below the staged folder's parent to `dst` and
// checks it there. Only what rclone's check reports as matching counts:
// a listed file it never reported fails the list. `proven` receives the
// card's files among them (below the DCIM folder); the files this run made
// for them go up and are checked alike, but are not the card's.
bool sendList(CardSession& session, const fs::path& localDCIM, const std::string& dst,
              const std::vector<std::string>& files, const std::set<std::string>& cardFiles,
              const std::string& label, std::set<std::string>* proven,
              std::map<std::string, std::string>* placed, std::map<std::string, std::string>* checkedMD5,
              EarlyUpload* early) {
    bool ok = false;
    ListRefusal refused;
    std::set<std::string> matched;
    std::map<std::string, std::string> matchedMD5;
    // The list is made before EarlyUpload is asked. When a name is refused here, nothing has been
    // taken from the early sending yet, so what went up early can still be withdrawn.
    const auto text = filesFromText(files, namesFor(session), &refused);
    if (!text) {
        session.log("  " + label + " failed: the file name \"" + PathText::visibleLineBreaks(refused.path) + "\" " +
                        refused.why + ", so it cannot be listed for rclone \u2014 rename it on the card "
                        "and run the card again. It stays on the card.",
                    "fail");
    } else if (auto list = ScratchFile::create(*text, ".files-from"); !list) {
        session.log("  " + label + " failed: " + list.error().message, "fail");
    } else {
        // This waits for the early sending to end, so the copy below never runs beside it. From
        // here on the listed files are no longer withdrawn as untaken. Without an EarlyUpload
        // nothing counts as sent, and the full copy and check run.
        EarlyUpload::Taken taken = early ? early->take(dst, files) : EarlyUpload::Taken{};
        if (taken.changed)
            session.log("  " + label + ": a staged file changed after it was checked there — checking it again", "info");
        // The source is the staged folder's parent because the listed paths begin with the
        // folder's own name. MD5s are asked for only when the caller wants them, as that puts the
        // check at debug level.
        ok = rcloneCopyAndCheck(session, localDCIM.parent_path().string(), dst, list->path(), label, &matched,
                                checkedMD5 ? &matchedMD5 : nullptr, taken.sent, taken.checked ? &*taken.checked : nullptr);
        // Files that were taken but not proven go back to EarlyUpload, or nobody would withdraw
        // them from the destination.
        if (!ok && taken.sent) early->giveBack(dst, files);
    }
    if (!ok) return false;
    // A card file the check never reported is not proven, and the folder
    // then says which (pass 3); a file made for one fails the list here.
    std::vector<std::string> unmatched;
    for (const auto& p : files)
        if (!matched.count(p) && !cardFiles.count(p)) unmatched.push_back(p);
    if (!unmatched.empty()) {
        session.log("  " + label + ": " + std::to_string(unmatched.size()) +
                        " listed file(s) were not reported as matching at the destination: " +
                        ListText::firstItems(unmatched, 5) + (unmatched.size() > 5 ? ", \u2026" : ""),
                    "fail");
        return false;
    }
    // One example for the whole block: with a staged folder named DCIM, the listed
    // "DCIM/100/A.JPG" is proven as "100/A.JPG". If `dst` is "x/y" below the root, it is placed at
    // "x/y/DCIM/100/A.JPG".
    if (proven) {
        const std::string prefix = localDCIM.filename().string() + "/";
        // No value when `dst` does not lie below the destination's root: the files are still
        // proven then, but no place is noted for them. An empty value means the root itself, and
        // the path gets no leading slash.
        const std::optional<std::string> folder = placed ? belowRoot(session, dst) : std::nullopt;
        for (const auto& p : files) {
            // The plain-file test comes last as it goes to the disk. It keeps out a name whose
            // staged file is gone or has become something else by now.
            if (p.compare(0, prefix.size(), prefix) == 0 && cardFiles.count(p) && matched.count(p) &&
                CardFiles::isPlainFile(localDCIM.parent_path() / p)) {
                proven->insert(p.substr(prefix.size()));
                if (folder) (*placed)[p.substr(prefix.size())] = folder->empty() ? p : *folder + "/" + p;
                if (const auto md5 = matchedMD5.find(p); checkedMD5 && md5 != matchedMD5.end())
                    (*checkedMD5)[p.substr(prefix.size())] = md5->second;
            }
        }
    }
    return true;
}

}  // namespace

// The second value says that the folder goes up as a single list: nothing was routed, or
// everything went to the session's own role. It is worked out before `lanes` is moved into the
// result, since the map may not be read after that.
std::pair<LaneMap, bool> routedLanes(const CardSession& session, const FolderFindings& found) {
    LaneMap lanes = found.laneFiles;
    const bool whole = lanes.empty() || (lanes.size() == 1 && lanes.begin()->first == session.role());
    return {std::move(lanes), whole};
}

// The card's files as paths that begin with the folder's name, the form the lanes, the rclone
// lists and the check's report share. Without a recorded file list the staged folder is walked
// instead, and then no file is left out.
std::vector<std::string> cardList(const FolderFindings& found, const fs::path& localDCIM) {
    const std::string prefix = localDCIM.filename().string() + "/";
    std::vector<std::string> files;
    if (!found.cardFiles) {
        for (const auto& f : CardFiles::walk(localDCIM)) files.push_back(prefix + f.rel);
        return files;
    }
    for (const auto& f : *found.cardFiles) {
        if (found.leftOutOfUpload(f.rel)) continue;
        files.push_back(prefix + f.rel);
    }
    return files;
}

// Finds the sidecars this run wrote beside card files whose kind takes its stamp in a sidecar
// only: "DCIM/100/X.EXT" has "DCIM/100/X.EXT.xmp". The extension is compared in lower case.
std::vector<std::string> madeForCard(const FolderFindings& found, const fs::path& localDCIM) {
    const std::vector<std::string> card = cardList(found, localDCIM);
    const std::set<std::string> onCard(card.begin(), card.end());
    std::vector<std::string> made;
    for (const auto& f : card) {
        const std::string suffix = ASCII::lowercased(PyPath::suffix(PathText::lastComponent(f)));
        const auto& kinds = Stamper::sidecarOnlyExts();
        if (std::find(kinds.begin(), kinds.end(), suffix) == kinds.end()) continue;
        const std::string sidecar = f + ".xmp";
        // A sidecar that came with the card is already in the card's list; adding it here would
        // list it twice and treat a card file as one of ours. One that was never written is passed
        // over.
        if (!onCard.count(sidecar) && CardFiles::isPlainFile(localDCIM.parent_path() / sidecar))
            made.push_back(sidecar);
    }
    return made;
}

// Puts each card file into exactly one lane's list and then adds the sidecars made for them. Names
// in `lanes` that are not among the card's files are dropped, so a stale or foreign entry is never
// sent.
LaneMap uploadLists(const CardSession& session, const FolderFindings& found, const fs::path& localDCIM,
                    const LaneMap& lanes, bool singleDefault) {
    const std::vector<std::string> card = cardList(found, localDCIM);
    const std::vector<std::string> made = madeForCard(found, localDCIM);
    LaneMap lists;
    std::map<std::string, std::string> laneOf;  // file → the lane it goes up with
    if (singleDefault) {
        // This list exists even when the card has no files, and rcloneUploadAll relies on that
        // when it takes the first list without asking.
        lists[session.role()] = card;
    } else {
        const std::set<std::string> onCard(card.begin(), card.end());
        for (const auto& [lane, files] : lanes) {
            for (const auto& f : files) {
                // emplace fails for a file that already has a lane, so a file routed to two lanes
                // goes up with the first one met and is sent once.
                if (!onCard.count(f) || !laneOf.emplace(f, lane).second) continue;
                lists[lane].push_back(f);
            }
        }
        // Card files that no lane named still go up, with the session's own role; otherwise a gap
        // in the routing would leave them off the destination without a word.
        for (const auto& f : card)
            if (laneOf.emplace(f, session.role()).second) lists[session.role()].push_back(f);
    }
    // A file this run made for a card file goes where that file goes.
    for (const auto& sidecar : made) {
        // Cutting the four characters of ".xmp" gives the card file back: "DCIM/100/X.EXT.xmp"
        // looks up "DCIM/100/X.EXT". For a single list `laneOf` is empty, so the sidecar goes to
        // the role's list.
        const auto base = laneOf.find(sidecar.substr(0, sidecar.size() - 4));
        lists[singleDefault || base == laneOf.end() ? session.role() : base->second].push_back(sidecar);
    }
    return lists;
}

// One name that cannot be listed refuses the whole list, and `refused` then tells which and why: a
// list without it would upload the folder with a file quietly missing. No paths give an empty
// text, which is not a refusal.
std::optional<std::string> filesFromText(const std::vector<std::string>& paths, RcloneNames::Destination destination,
                                         ListRefusal* refused) {
    std::string text;
    for (const auto& p : paths) {
        std::string why;
        const auto entry = RcloneNames::listed(p, destination, &why);
        if (!entry) {
            if (refused) *refused = {p, why};
            return std::nullopt;
        }
        text += *entry;
        text += '\n';
    }
    return text;
}

// ---- Line handling ----

LineHandler::LineHandler(CardSession& session, bool showProgress, std::function<double()> uptime)
    : session_(session), showProgress_(showProgress), uptime_(uptime ? std::move(uptime) : systemUptime) {}

// Chunks may end anywhere, even inside a UTF-8 character, so raw bytes are gathered and decoded
// only once the line is complete. A newline byte is never part of a longer UTF-8 character, which
// makes it a sound place to cut.
void LineHandler::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            handle(ASCII::trimmed(UnicodeText::decodeUTF8Lossy(buffer_)));
            buffer_.clear();
        } else {
            buffer_.push_back(c);
        }
    }
}

// Handles a last line that had no newline. It must run after the process has ended and before the
// output is taken; calling it again does nothing, as the buffer is empty by then.
void LineHandler::finish() {
    if (buffer_.empty()) return;
    handle(ASCII::trimmed(UnicodeText::decodeUTF8Lossy(buffer_)));
    buffer_.clear();
}

// Each line is first offered to the kept output and then read for progress or an error. The sieve
// decides only what is kept: a line it drops can still move the progress or be logged.
void LineHandler::handle(const std::string& line) {
    if (!keep_ || keep_(line)) {
        output_ += line;
        output_ += '\n';
    }
    if (showProgress_) {
        if (const auto stats = RcloneRunner::parseStats(line)) {
            const int pct = stats->percent();
            // The smoothed speed and time left are shown once the smoother has them. Until then
            // the speed is the one rclone reports, and the time left reads "calculating…".
            const auto reading = smoother_.update(stats->bytes, pct, uptime_());
            const std::string speed = speedText(reading.bytesPerSecond.value_or(stats->speed));
            const std::string eta = reading.etaSeconds ? etaText(*reading.etaSeconds) : std::string("calculating…");
            session_.post(EngineEvent::FilePct{pct, speed, eta});
            if (stats->totalTransfers >= 1)
                session_.post(EngineEvent::Overall{static_cast<int>(stats->transfers),
                                                   static_cast<int>(stats->totalTransfers)});
            // A progress line ends here, so it is never read as an error message as well.
            return;
        }
    }
    // Quiet silences the run's log only; the line was already offered to the kept output, where
    // the caller can still read the error.
    if (quiet_) return;
    if (const auto message = RcloneRunner::errorMessage(line)) session_.log("  " + *message, "fail");
}

// ---- rclone runs ----

namespace {

// Runs the session's rclone with the arguments, its merged output handed
// to `lines` as it comes (and not kept apart as well).
StreamResult runLines(CardSession& session, const std::vector<std::string>& args, double timeout, LineHandler& lines,
                      ProcessOptions options) {
    const auto& target = session.settings().rclone;
    // With no rclone set up the run counts as failed with empty output, and no process is started.
    if (!target) return {false, ""};
    options.environment = RcloneRunner::environment(*target);
    // Errors and normal output arrive as one stream, so a single handler sees them in the order
    // they come.
    options.mergeStderr = true;
    options.onStdout = [&lines](std::string_view chunk) { lines.feed(chunk); };
    // The handler keeps every line: a check at debug level says several of
    // each file, which on a card of many files is megabytes, held once.
    options.keepStdout = false;
    const auto result = ProcessRunner::run(target->binary, args, timeout, options);
    // Without this an unterminated last line, often the one that explains a failure, would be
    // missing from the output taken next.
    lines.finish();
    return {result.ok(), lines.takeOutput(), result.status, result.timedOut};
}

}  // namespace

// For runs the user follows: errors go to the session's log as they come, and the process hangs on
// the session's child handle. rcloneQuiet is the counterpart that ends by a stop token and logs
// nothing by itself.
StreamResult rcloneStream(CardSession& session, const std::vector<std::string>& args, bool showProgress,
                          double timeout, const LineSieve& keep) {
    LineHandler lines(session, showProgress);
    lines.keepOnly(keep);
    ProcessOptions options;
    options.handle = session.child();
    return runLines(session, args, timeout, lines, std::move(options));
}

std::string StreamResult::failure() const { return RcloneRunner::failureText(output, status, timedOut); }

// True only when the copy succeeded, rclone left nothing out, the check passed and a local
// destination is still on its drive. `matched` may be filled before the last two tests, so a
// caller must not use it after a false.
bool rcloneCopyAndCheck(CardSession& session, const std::string& src, const std::string& dst,
                        const std::optional<std::string>& filesFrom, const std::string& label,
                        std::set<std::string>* matched, std::map<std::string, std::string>* matchedMD5,
                        bool sentAlready, LaneCheck* checkedAlready) {
    const auto& target = session.settings().rclone;
    if (!target) return false;
    // Nothing goes into a bare mount point: a local folder must still be on
    // the file system it was on at the preflight, before the copy and after
    // the check (else what was checked is not what is on the drive).
    if (const auto moved = DestinationCheck::leftItsDrive(session)) {
        session.log("  " + label + ": not uploaded — " + *moved, "fail");
        return false;
    }
    // A passed check implies the copy before it, so it also spares the copy when the caller did
    // not say the files were sent.
    if (checkedAlready) sentAlready = true;
    const auto copy = sentAlready ? StreamResult{true, ""}
                                  : rcloneStream(session, RcloneRunner::copyArgs(*target, src, dst, filesFrom), true,
                                                 kRcloneTimeout);
    if (checkedAlready)
        session.log("  " + label + ": sent and checked already — that check counts now", "");
    else if (sentAlready)
        session.log("  " + label + ": sent already — checking it now", "");
    if (!copy.ok) {
        session.log("  " + label + ": upload failed — " + copy.failure(), "fail");
        return false;
    }
    // rclone exits 0 after leaving out a file it took for a duplicate, and
    // its check then skips the same file: that is never a finished upload.
    const auto leftOut = [&](const std::string& output) {
        const auto skipped = RcloneRunner::ignoredSources(output);
        for (const auto& name : skipped)
            session.log("  " + label + ": rclone left out \"" + PathText::visibleLineBreaks(RcloneNames::unlisted(name)) +
                            "\" as a duplicate of another name — it was not uploaded",
                        "fail");
        return !skipped.empty();
    };
    // Asked before the check: rclone would skip the same name there too, and the check would pass
    // without having looked at the file.
    if (leftOut(copy.output)) return false;
    const std::string destLabel = DestinationCheck::label(session.settings());
    std::optional<LaneCheck> ran;
    if (!checkedAlready) {
        session.post(EngineEvent::Status{"Verifying the upload on " + destLabel + "…"});
        auto made = checkLane(*target, src, dst, filesFrom, matched != nullptr, matchedMD5 != nullptr,
                              [&session](const std::vector<std::string>& args, const LineSieve& keep) {
                                  return rcloneStream(session, args, false, kRcloneTimeout, keep);
                              });
        if (!made) {
            session.log("  " + label + ": " + made.error().message, "fail");
            return false;
        }
        ran.emplace(std::move(*made));
    }
    // From here on both cases take the same path, whether the check was run just now or handed in.
    // Its matches are moved out below, so a handed-in check is used up and cannot be read for them
    // a second time.
    LaneCheck& outcome = checkedAlready ? *checkedAlready : *ran;
    const StreamResult& check = outcome.run;
    if (matched && check.ok) {
        *matched = std::move(outcome.matched);
        // `matched` is replaced as a whole, while the MD5s are merged into what the caller already
        // has, a newer value winning for the same path.
        if (matchedMD5)
            for (auto& [path, md5] : outcome.matchedMD5) matchedMD5->insert_or_assign(path, std::move(md5));
        // The MD5s were moved out but their paths are still held; on a card of many files that is
        // worth letting go now.
        std::map<std::string, std::string>().swap(outcome.matchedMD5);
    }
    for (const auto& note : RcloneRunner::checkWarnings(check.output)) session.log("  note: " + note, "info");
    if (leftOut(check.output)) return false;
    if (check.ok) {
        if (const auto moved = DestinationCheck::leftItsDrive(session)) {
            session.log("  " + label + ": the upload cannot count — " + *moved, "fail");
            return false;
        }
        return true;
    }
    // What the check said stays in the run's log, its per-file chatter aside.
    session.logVerbatim(RcloneRunner::loggableOutput(check.output));
    // Asked first, because a check that was stopped or ran out of time may have reported some
    // differences already, and these would then be given as its verdict.
    if (RcloneRunner::endedBySignal(check.status) || check.timedOut) {
        session.log("  " + label + ": the verification on " + destLabel + " was cut short — " + check.failure(), "fail");
    } else if (RcloneRunner::foundDifferences(check.output)) {
        session.log("  " + label + ": the verification found differences between this computer and " + destLabel,
                    "fail");
    } else {
        session.log("  " + label + ": the verification on " + destLabel + " could not be finished — " + check.failure(),
                    "fail");
    }
    return false;
}

// Runs one check and gathers what it proved, with the caller's `run` starting rclone, so it needs
// no session and logs nothing. An error comes back only when the report file cannot be made; a
// check that failed is a normal result whose `run` is not ok and whose matches are empty.
// `wantMD5` has an effect only together with `wantMatched`.
Result<LaneCheck> checkLane(const RcloneTarget& target, const std::string& src, const std::string& dst,
                            const std::optional<std::string>& filesFrom, bool wantMatched, bool wantMD5,
                            const std::function<StreamResult(const std::vector<std::string>&, const LineSieve&)>& run) {
    auto checkArgs = RcloneRunner::checkArgs(target, src, dst, filesFrom);
    std::optional<ScratchFile> report;
    if (wantMatched) {
        auto made = ScratchFile::create("", ".combined");
        // Without the report no file could be shown to match, so the check is not started at all.
        if (!made) return made.error();
        report.emplace(std::move(*made));
        checkArgs.push_back("--combined");
        checkArgs.push_back(report->path());
        // At debug level the check says the MD5 it compared for each file.
        if (wantMD5) checkArgs.insert(checkArgs.end(), {"--log-level", "DEBUG"});
    }
    std::map<std::string, std::string> md5s;
    // The MD5s are picked out while the lines stream past, before the sieve drops them. The debug
    // output therefore need not be held to be read later.
    const LineSieve keep = [&](const std::string& line) {
        if (wantMD5 && line.find("md5 = ") != std::string::npos)
            for (auto& [path, md5] : checkedMD5s(line)) md5s.insert_or_assign(path, std::move(md5));
        return checkLineKept(line);
    };
    LaneCheck out;
    out.run = run(checkArgs, keep);
    if (wantMatched && out.run.ok) {
        out.matched = matchingFiles(report->path());
        // An MD5 is kept only for a file the report lists as matching, so the two results cannot
        // disagree about which files are proven.
        std::erase_if(md5s, [&out](const auto& entry) { return !out.matched.count(entry.first); });
        out.matchedMD5 = std::move(md5s);
    }
    return out;
}

bool checkLineKept(const std::string& line) {
    // Most of a check's lines are per-file chatter at debug level, which
    // none of the readings below looks at.
    if (line.rfind("{\"level\":\"debug\"", 0) == 0 && line.find("hash") == std::string::npos &&
        line.find("could not be checked") == std::string::npos && line.find("found in source") == std::string::npos)
        return false;
    // A line is kept when at least one of the three readers would make something of it; these are
    // the ones the finished output is given to later.
    return !RcloneRunner::loggableOutput(line).empty() || !RcloneRunner::checkWarnings(line).empty() ||
           !RcloneRunner::ignoredSources(line).empty();
}

// For work beside the session's own run: nothing is logged and no progress is posted, so the
// caller has to read the result for errors.
StreamResult rcloneQuiet(CardSession& session, const std::vector<std::string>& args, std::stop_token stop,
                         const LineSieve& keep) {
    LineHandler lines(session, false);
    lines.keepOnly(keep);
    lines.quiet();
    ProcessOptions options;
    options.stop = std::move(stop);
    return runLines(session, args, kRcloneTimeout, lines, std::move(options));
}

// With the root "/mnt/up", "/mnt/up/a/b/" gives "a/b" and "/mnt/up" itself gives an empty string.
// No value means that rclone is not set up or the path lies elsewhere.
std::optional<std::string> belowRoot(const CardSession& session, const std::string& path) {
    const auto& target = session.settings().rclone;
    if (!target) return std::nullopt;
    const std::string root = target->path("");
    std::string_view rest = path;
    if (rest.compare(0, root.size(), root) != 0) return std::nullopt;
    rest.remove_prefix(root.size());
    // The root's own slash (a root of "/" keeps it) or the one after it.
    if (!rest.empty() && rest.front() != '/' && !root.empty() && root.back() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    return std::string(rest);
}

// Reads the report rclone writes for "--combined", where each line is a mark, a space and the
// path. The path is turned back from its listed form, so it compares equal to the staged names. A
// report that cannot be opened gives an empty set, which proves nothing.
std::set<std::string> listedAs(const std::string& combined, char mark) {
    const std::string prefix{mark, ' '};
    std::set<std::string> out;
    std::ifstream in(combined, std::ios::binary);
    for (std::string entry; std::getline(in, entry);)
        if (entry.rfind(prefix, 0) == 0) out.insert(RcloneNames::unlisted(std::string_view(entry).substr(2)));
    return out;
}

std::set<std::string> matchingFiles(const std::string& combined) { return listedAs(combined, '='); }

// Reads the MD5 the check says it compared for each file. Only a debug line of the exact form
// counts, 6 + 32 + 3 = 41 characters with lower-case hex digits; anything else is passed over, so
// a changed wording gives no MD5 and not a wrong one.
std::map<std::string, std::string> checkedMD5s(std::string_view output) {
    std::map<std::string, std::string> out;
    constexpr std::string_view kHead = "md5 = ", kTail = " OK";
    for (const std::string& line : UnicodeText::splitLines(output)) {
        // A cheap search first, so that the many other lines are not parsed as JSON.
        if (line.find("md5 = ") == std::string::npos) continue;
        const auto object = parseJSONObject(line);
        if (!object || object->getString("level") != std::optional<std::string>("debug")) continue;
        const std::optional<std::string> msg = object->getString("msg");
        const std::optional<std::string> file = object->getString("object");
        if (!msg || !file || file->empty() || msg->size() != kHead.size() + 32 + kTail.size() ||
            msg->compare(0, kHead.size(), kHead) != 0 || msg->compare(msg->size() - kTail.size(), kTail.size(), kTail) != 0)
            continue;
        const std::string md5 = msg->substr(kHead.size(), 32);
        if (!std::all_of(md5.begin(), md5.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            continue;
        out.insert_or_assign(RcloneNames::unlisted(*file), md5);
    }
    return out;
}

// Gathers the files of `dcim` that some earlier upload of this card already holds, over four lanes
// and each day found in them. The paths are below `dcim`, without its name, as the check starts
// from that folder. `reached` turns false when a listing or a check could not be finished; the
// matches found until then are still returned.
std::set<std::string> checkCardFolder(CardSession& session, const fs::path& dcim, bool* reached) {
    std::set<std::string> matched;
    if (reached) *reached = true;
    const auto& target = session.settings().rclone;
    if (!target) {
        if (reached) *reached = false;
        return matched;
    }
    const std::string card = session.card();
    const std::string mount = session.mount().string();
    const std::string name = dcim.filename().string();
    ProcessOptions options;
    options.environment = RcloneRunner::environment(*target);
    options.mergeStderr = true;
    options.handle = session.child();
    for (const char* lane : {"photographer", "fpv", "pilot", "360"}) {
        // module/pilot/card/: its folders are the days the card went up.
        std::string base = Destination::objectPath(mount + "/" + name, mount, "", lane, session.settings().pilotID, card);
        while (!base.empty() && base.back() == '/') base.pop_back();
        const ProcessResult days =
            ProcessRunner::run(target->binary, RcloneRunner::folderListArgs(*target, target->path(base)), 120, options);
        // Status 3 moves on to the next lane with `reached` untouched, since a missing folder is
        // an answer. Any other failure, or a time-out, is not.
        if (!days.ok()) {
            // rclone says 3 for a folder that does not exist: this card never
            // went up in this lane.
            if (days.timedOut || days.status != 3) {
                // The destination cannot be asked now; the other lanes would
                // only wait for it again.
                if (reached) *reached = false;
                break;
            }
            continue;
        }
        for (const auto& line : UnicodeText::splitLines(days.stdoutText)) {
            // A folder is listed with a slash at its end, which would otherwise double up in the
            // path built from it. Log lines are among the names because the error output is merged
            // into the listing.
            std::string day = ASCII::trimmed(line);
            while (!day.empty() && day.back() == '/') day.pop_back();
            if (day.empty() || day.find('{') == 0) continue;  // a JSON log line
            const std::string folder =
                target->path(Destination::objectPath(dcim.string(), mount, day, lane, session.settings().pilotID, card) +
                             "/" + name);
            auto report = ScratchFile::create("", ".combined");
            if (!report) continue;
            // No list of files is given, so the whole folder is compared. A lane or day that holds
            // just part of the card is normal here and ends with status 1.
            auto args = RcloneRunner::checkArgs(*target, dcim.string(), folder, std::nullopt);
            args.push_back("--combined");
            args.push_back(report->path());
            const ProcessResult check = ProcessRunner::run(target->binary, args, kRcloneTimeout, options);
            // Status 1 only says that not every file matched; the matches
            // listed are checked all the same.
            if (check.timedOut || (check.status != 0 && check.status != 1)) {
                // Unlike a failed listing, a failed check does not end the search: the remaining
                // days and lanes are still asked.
                if (reached) *reached = false;
                continue;
            }
            for (auto& file : matchingFiles(report->path())) matched.insert(file);
        }
    }
    return matched;
}

// Sends one staged folder by the layout in the settings and returns true only when every list went
// up and was checked. `proven`, `placed` and `checkedMD5` are added to lane by lane, so after a
// false they still hold the files of the lanes that passed.
bool rcloneUploadAll(CardSession& session, const fs::path& src, const fs::path& localDCIM, const FolderFindings& found,
                     const std::string& name,
                     const std::string& dest, const LaneMap& lanes, bool singleDefault, std::set<std::string>* proven,
                     CatalogFiling* filing, const std::string& dateFolder, std::map<std::string, std::string>* placed,
                     std::map<std::string, std::string>* checkedMD5, EarlyUpload* early) {
    if (!session.settings().rclone) return false;
    const std::string destLabel = DestinationCheck::label(session.settings());

    // The catalog layout files each file on its own, so it takes no lanes, and the steps below are
    // for the receiving layout alone.
    if (session.settings().layout == DestinationLayout::catalog)
        return CatalogUpload::catalogUpload(session, localDCIM, found, name, proven, filing, placed);
    CatalogUpload::recordShadow(session, localDCIM, found.fileIdentities, name);
    // No later step asks about the folder's files: their reads are let go.
    session.exif().reader()->forgetBelow(localDCIM.string());

    // Only the card's own files go up, whatever else the staged copy holds.
    const LaneMap lists = uploadLists(session, found, localDCIM, lanes, singleDefault);
    const std::vector<std::string> card = cardList(found, localDCIM);
    // Tells the card's own files from the sidecars made for them: sendList proves only the former
    // and fails a list over an unreported one of the latter.
    const std::set<std::string> onCard(card.begin(), card.end());
    if (singleDefault) {
        session.log("PASS 3 ▶ Upload to " + destLabel + "  (" + name + "/ → " + dest + ")", "");
        session.log("         src  : " + localDCIM.string(), "");
        session.log("         dest : " + dest, "");
        session.post(EngineEvent::Pass3Start{localDCIM.string(), dest});
        // The single list goes to the `dest` the caller worked out, while the lanes below each
        // have their destination made from the date folder.
        return sendList(session, localDCIM, dest, lists.begin()->second, onCard, name, proven, placed, checkedMD5,
                        early);
    }

    std::string names;
    for (const auto& [lane, files] : lists) names += (names.empty() ? "" : ", ") + lane;
    session.log("PASS 3 ▶ Upload to " + destLabel + "  (" + name + "/ → " + std::to_string(lists.size()) +
                    " lanes: " + names + ")",
                "ok");
    bool all = true;
    for (const auto& [lane, files] : lists) {
        const std::string laneDest = DestinationCheck::destinationIn(session, src, lane, dateFolder);
        session.log("  lane " + lane + ": " + std::to_string(files.size()) + " file(s) → " + laneDest, "");
        session.post(EngineEvent::Pass3Start{localDCIM.string(), laneDest});
        // The lane is sent before its outcome is joined to `all`, so one failed lane does not keep
        // the others from going up, and each gets its own record in the log.
        const bool ok =
            sendList(session, localDCIM, laneDest, files, onCard, "lane " + lane, proven, placed, checkedMD5, early);
        session.jlog("pass3_lane", {{"dcim", name},
                                    {"lane", lane},
                                    {"files", static_cast<std::int64_t>(files.size())},
                                    {"dest", laneDest},
                                    {"outcome", ok ? "ok" : "fail"}});
        all = all && ok;
    }
    return all;
}

}  // namespace ferrow::LaneUpload
