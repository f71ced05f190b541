/*
 * Decides whether one folder's staged copy may be relied on. run first handles the two settings
 * that skip the check, then hands the card folder and the copy to DiskVerify with a time limit,
 * and turns the result into log lines, events, health records and the bool its caller acts on. A
 * mismatch is noted through Pass2Mismatch; a pass fills the proven map, calls the caller back and
 * writes the Pass2Marker last. Beside that path, sameAsCard asks rsync for a checksum dry run, and
 * small helpers format amounts or read rsync's output.
 */
#include "engine/copy/Pass2Verify.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "destinations/Destination.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/copy/DiskVerify.hpp"
#include "engine/shared/CardFiles.hpp"
#include "engine/copy/Pass2Marker.hpp"
#include "engine/copy/Pass2Mismatch.hpp"
#include "engine/records/CardWipe.hpp"
#include "foundation/ProcessRunner.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "engine/records/EngineEvent.hpp"

namespace ferrow::Pass2Verify {

namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr int kWorkers = 8;

// snprintf cuts the text after 511 characters, so this suits short lines. The values go through C
// varargs and must match the pattern's types, hence the casts at the calls.
std::string format(const char* pattern, auto... values) {
    char buf[512];
    std::snprintf(buf, sizeof buf, pattern, values...);
    return buf;
}

// Rounds by printing and parsing again: 12.34 with "%.1f" becomes "12.3" and then the number 12.3.
JSONValue roundedTo(double value, const char* pattern) {
    return JSONValue(std::strtod(format(pattern, value).c_str(), nullptr));
}

// Gives recordHealth no verdict (nullopt rather than true or false), as nothing was compared. The
// caller supplies the JSON record, since only one of the two skips names a reason.
void skipped(CardSession& session, const Input& input, const std::string& why, LogFields record) {
    session.log("PASS 2 \u23ed \u2014 skipped for " + input.dcim + "/  (" + why + ")", "ok");
    session.post(EngineEvent::Pass2Skipped{});
    session.recordHealth(session.card(), std::nullopt, input.speed);
    session.jlog("pass2_complete", record);
}

// Returns false itself so that run can end with one statement. delta is the number of differing
// files, or 0 when the check failed without naming one, as after a timeout.
bool failed(CardSession& session, const Input& input, std::int64_t delta) {
    session.post(EngineEvent::Pass2Done{false});
    session.recordHealth(session.card(), false, input.speed);
    session.jlog("pass2_complete", {{"dcim", input.dcim}, {"outcome", "fail"}, {"delta", delta}});
    return false;
}

// Notes the differing files for the next copy of the folder; a note that
// cannot be written is told, as the next copy would keep those files.
void noteMismatchedFiles(CardSession& session, const Input& input, const std::vector<std::string>& differing) {
    if (const Result<void> noted = Pass2Mismatch::write(input.staging, input.dcim, differing); !noted) {
        session.log("Warning: could not note the differing files of " + input.dcim + " for the next copy (" +
                        noted.error().message + "); the next copy of this card may keep them.",
                    "fail");
    }
}

// A name as rsync prints it, with its "\\#ooo" escapes of unprintable bytes
// turned back into those bytes.
std::string unescaped(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // An escape needs four more characters after the backslash, and a first digit of at most 3
        // so that the value fits a byte: "\#303" gives 3*64 + 0*8 + 3 = 195. Anything else is
        // copied as it stands.
        if (name[i] == '\\' && i + 4 < name.size() && name[i + 1] == '#' && name[i + 2] >= '0' &&
            name[i + 2] <= '3' && name[i + 3] >= '0' && name[i + 3] <= '7' && name[i + 4] >= '0' &&
            name[i + 4] <= '7') {
            out.push_back(static_cast<char>((name[i + 2] - '0') * 64 + (name[i + 3] - '0') * 8 + (name[i + 4] - '0')));
            i += 4;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

}  // namespace

// Walks the output line by line, taking a last line without a newline too, and lets the column
// tests drop rsync's other messages. In ">fc........ DCIM/A.JPG" the columns 0, 1 and 11 hold ">",
// "f" and the space, and the name starts at 12.
std::vector<std::string> differingFiles(std::string_view output) {
    std::vector<std::string> files;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        // "%i %n": eleven change letters, a space, the name. A file whose
        // content would be sent starts with "<", ">", "c" or "h" and "f".
        if (line.size() < 13 || line[11] != ' ' || line[1] != 'f') continue;
        if (std::string_view("<>ch").find(line[0]) == std::string_view::npos) continue;
        files.push_back(unescaped(line.substr(12)));
    }
    return files;
}

namespace {

Capture compareWithCard(CardSession& session, const std::filesystem::path& src, const std::filesystem::path& staging,
                        const std::vector<std::string>& excludeArguments, double timeoutSeconds) {
    // The dry run keeps rsync from changing the copy, and --checksum makes it judge by content
    // instead of size and time. The exclusions have to be those PASS 1 used, or the files it left
    // out would show as differences.
    std::vector<std::string> args{"--checksum", "--checksum-choice=xxh3", "--stats", "--dry-run", "--itemize-changes"};
    args.insert(args.end(), excludeArguments.begin(), excludeArguments.end());
    // rsync puts a source named without a trailing slash below the destination as a folder of its
    // own, so the staging folder is passed here and not the copy inside it.
    return runRsyncCapture(session, args, src.string(), staging.string() + "/", timeoutSeconds);
}

}  // namespace

// Both conditions are needed: a timed-out run comes back with empty output and ok false, and must
// not pass for a copy without differences.
bool sameAsCard(CardSession& session, const std::filesystem::path& src, const std::filesystem::path& staging,
                const std::vector<std::string>& excludeArguments, std::uint64_t cardBytes) {
    const Capture capture = compareWithCard(session, src, staging, excludeArguments,
                                            static_cast<double>(timeLimit(cardBytes).seconds));
    return capture.ok && Destination::rsyncDelta(capture.output) == 0;
}

std::string sizeText(std::uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    if (b < 0.1e6) return format("%.0f kB", b / 1e3);
    return b < 0.1e9 ? format("%.1f MB", b / 1e6) : format("%.1f GB", b / 1e9);
}

namespace {

// How long a side's reads took: tenths of a second, "under 0.1 s" when
// too short to tell.
std::string diskCheckSeconds(double seconds) {
    // Below 0.05 the pattern would print "0.0 s". From 10 s on the tenths are dropped, so 12.4
    // gives "12 s".
    return seconds < 0.05 ? std::string("under 0.1 s") : format(seconds < 10 ? "%.1f s" : "%.0f s", seconds);
}

// Bytes a second, in MB/s below 0.1 GB/s; none when too short to tell.
std::string diskCheckRate(std::uint64_t bytes, double seconds) {
    // The same limit as in diskCheckSeconds, which also keeps the division below away from zero.
    // The rate starts with its own space, so an empty one leaves no gap in the line.
    if (seconds < 0.05) return {};
    const double rate = static_cast<double>(bytes) / seconds;
    return rate < 0.1e9 ? format(" (%.0f MB/s)", rate / 1e6) : format(" (%.1f GB/s)", rate / 1e9);
}

}  // namespace

std::string diskCheckLine(const DiskVerify::Comparison& result) {
    std::string line = "  disk check \u2713 \u2014 " + std::to_string(result.files) + " files, ";
    // Time is tested beside bytes because reading empty files takes time yet yields no bytes. The
    // second wording needs every file proven earlier; if only some were, the plain one is used.
    if (result.stagedReadBytes > 0 || result.stagedReadWallSeconds > 0) {
        line += sizeText(result.stagedReadBytes) + " re-read from the SSD in " +
                diskCheckSeconds(result.stagedReadWallSeconds) +
                diskCheckRate(result.stagedReadBytes, result.stagedReadWallSeconds);
    } else if (result.files > 0 && result.provenEarlier == result.files) {
        line += "none re-read from the SSD now (every one was re-read while the copy went on)";
    } else {
        line += "none re-read from the SSD";
    }
    if (result.cardReads > 0) {
        line += ", " + sizeText(result.cardReadBytes) + " read again from the card in " +
                diskCheckSeconds(result.cardReadWallSeconds);
    } else {
        line += ", none read again from the card";
    }
    return line;
}

// The factor gives 45 s for each GiB, and the floor holds up to 40 GiB (1800 / 45). A 100 GiB card
// gets 4500 s, shown as 75 min; a 10 GiB card gets 1800 s, shown as 30 min. Both divisions round
// down.
TimeLimit timeLimit(std::uint64_t cardBytes) {
    // T = max(card bytes × 45, 1800 GiB), counted without overflow.
    const unsigned __int128 t = std::max<unsigned __int128>(static_cast<unsigned __int128>(cardBytes) * 45,
                                                            static_cast<unsigned __int128>(1800) * kGiB);
    TimeLimit limit;
    limit.seconds = static_cast<std::int64_t>(t / kGiB);
    limit.minutes = static_cast<std::int64_t>(t / (60 * static_cast<unsigned __int128>(kGiB)));
    return limit;
}

Capture runRsyncCapture(CardSession& session, const std::vector<std::string>& arguments, const std::string& src,
                        const std::string& dest, double timeoutSeconds) {
    std::vector<std::string> args{"-a"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    args.push_back(src);
    args.push_back(dest);
    ProcessOptions options;
    options.stop = session.stopToken();
    const ProcessResult result = ProcessRunner::run(session.settings().rsync, args, timeoutSeconds, options);
    if (result.timedOut) {
        session.log("Pass 2 rsync timed out after " +
                        std::to_string(static_cast<long long>(timeoutSeconds) / 60) +
                        " min \u2014 treating as failure.",
                    "fail");
        // What rsync printed before the limit is dropped, so that a caller cannot take a partial
        // list for a full one.
        return Capture{"", false};
    }
    return Capture{result.stdoutText + result.stderrText, result.status == 0};
}

void showComparing(CardSession& session) {
    if (!session.settings().strictDiskVerify) return;
    session.post(EngineEvent::Status{
        "Please stand by \u2014 proving the copy is intact: re-reading every staged file from the SSD (not from "
        "memory) and comparing it with the card."});
}

// Mirrors the two skips at the top of run. A change to one has to be made in the other, or callers
// would expect a comparison that does not take place.
bool compares(const CardSession& session) {
    const EngineSettings& settings = session.settings();
    return settings.verifyCopy && !(session.role() == "photographer" && settings.skipPass2Photographer);
}

// Returns true for a pass and for both skips, false for every failure. The skips return before
// DiskVerify is reached, so they leave proven unfilled, call none of the callbacks and write no
// marker.
bool run(CardSession& session, const Input& input) {
    const EngineSettings& settings = session.settings();
    if (!settings.verifyCopy) {
        skipped(session, input, "the copy check is switched off in Settings \u25b8 Advanced",
                {{"dcim", input.dcim}, {"outcome", "skipped"}, {"reason", "pilot_setting"}});
        return true;
    }
    if (session.role() == "photographer" && settings.skipPass2Photographer) {
        // No marker: the copy was not proved, so no later run may take it
        // for a verified one.
        skipped(session, input, "stills verification disabled in preferences",
                {{"dcim", input.dcim}, {"outcome", "skipped"}});
        return true;
    }

    const TimeLimit limit = timeLimit(input.cardBytes);
    session.log(format("PASS 2 \u25b6 Verify the copy of %s/  (%.1f GB \u2014 timeout %lld min)", input.dcim.c_str(),
                       static_cast<double>(input.cardBytes) / static_cast<double>(kGiB),
                       static_cast<long long>(limit.minutes)));
    session.post(EngineEvent::Pass2Start{});

    // The copy may hold more than the card (a temporary file of a copy cut
    // short, a stray file): the card's walk decides what goes up.
    if (input.found && input.found->cardFiles) {
        // Extra files are only reported and do not change the outcome. The folder name is put in
        // front because notIn is given the copy's own folder, while the message names paths from
        // the staging folder.
        std::vector<std::string> extra = CardFiles::notIn(input.localDCIM, *input.found->cardFiles);
        for (auto& rel : extra) rel = input.dcim + "/" + rel;
        if (!extra.empty()) {
            session.log("PASS 2 \u26a0 \u2014 " + std::to_string(extra.size()) + " file(s) in the cached copy of " +
                            input.dcim + "/ are not on the card and will not be uploaded: " +
                            CardWipe::describe(extra, 5),
                        "info");
        }
    }

    const bool strict = settings.strictDiskVerify;
    showComparing(session);
    if (strict) {
        session.log(
            "PASS 2 \u25b6 Disk-integrity check \u2014 re-reading staged files from the SSD (cache bypassed) and "
            "comparing SHA-256 with the card\u2026",
            "info");
    }
    DiskVerify::Options options;
    options.cardDigests = input.cardDigests;
    options.digestKind = DiskVerify::DigestKind::sha1;
    options.bypassCache = strict;
    options.earlier = input.earlier;
    options.stopped = [&session] { return session.stopToken().stop_requested(); };
    // Whether the caller was told what the staged files hold before the
    // card's second read ended (the comparison then says whether what it
    // proved is what was told).
    bool told = false;
    if (input.stagedSettled) {
        // Both captures refer to objects of this call, so the callback must not be used after
        // DiskVerify::run has returned.
        options.stagedSettled = [&told, &input](const std::map<std::string, ProvenContent>& provisional) {
            told = true;
            input.stagedSettled(provisional);
        };
    }
    DiskVerify::Comparison result = DiskVerify::run(
        input.src.string(), input.localDCIM.string(), static_cast<double>(limit.seconds), kWorkers,
        input.found ? input.found->skippedDuplicates : std::set<std::string>{}, options,
        [&session](double fraction) { session.post(EngineEvent::Pass2Progress{fraction}); });
    // Called for every outcome of the comparison. If stagedSettled was never called, ok alone
    // decides; if it was, the proven content must also be what the caller was told.
    if (input.compared) input.compared(result.ok() && (!told || result.provenAsSettled));
    if (strict) {
        session.jlog("disk_verify", {{"dcim", input.dcim},
                                     {"files", result.files},
                                     {"bytes", JSONValue(static_cast<unsigned long long>(result.bytes))},
                                     {"seconds", roundedTo(result.seconds, "%.1f")},
                                     {"mismatches", static_cast<long long>(result.mismatches.size())},
                                     {"timed_out", result.timedOut}});
    }
    // The same counts rsync's statistics give of a checksum comparison, in
    // its words, between the run's lines in the ".log".
    if (result.ok() || !result.mismatches.empty()) {
        // With 12 files of which one differs, this prints 12 files, 12 regular and 1 transferred.
        // A check that ended early without finding a difference prints no counts.
        session.logVerbatim(format("Number of files: %d (reg: %d)\nNumber of regular files transferred: %zu\nTotal file "
                                   "size: %llu bytes\n\n",
                                   result.files, result.files, result.mismatchedFiles.size(),
                                   static_cast<unsigned long long>(result.bytes)));
    }
    // Tested before the timeout, so a check that found differences and then ran out of time still
    // notes them and reports a mismatch.
    if (!result.mismatches.empty()) {
        std::vector<std::string> differing;
        for (const std::string& rel : result.mismatchedFiles) differing.push_back(input.dcim + "/" + rel);
        noteMismatchedFiles(session, input, differing);
        // Splits the mismatches by cause: with a, b and c differing, b in cardDiffers and c in
        // cardUnreached, only a is logged as a local mismatch. One run can log all three kinds,
        // while the delta recorded stays the full count, 3.
        std::set<std::string> fromCard(result.cardDiffers.begin(), result.cardDiffers.end());
        fromCard.insert(result.cardUnreached.begin(), result.cardUnreached.end());
        std::vector<std::string> local;
        for (const std::string& rel : result.mismatchedFiles)
            if (!fromCard.count(rel)) local.push_back(input.dcim + "/" + rel);
        if (!local.empty()) {
            session.log("PASS 2 \u2717 \u2014 local mismatch: " + std::to_string(local.size()) +
                            " unmatched file(s) in " + input.dcim + ": " + CardWipe::describe(local, 5),
                        "fail");
        }
        if (!result.cardDiffers.empty()) {
            std::string firstFive;
            for (std::size_t i = 0; i < result.cardDiffers.size() && i < 5; ++i)
                firstFive += (i ? ", " : "") + result.cardDiffers[i];
            session.log("PASS 2 \u2717 \u2014 disk-integrity check failed (" + std::to_string(result.cardDiffers.size()) +
                            " file(s) differ from the card: " + firstFive +
                            "). The staged copy is NOT trustworthy; the card is left untouched.",
                        "fail");
            session.log("  The card gave other bytes when read a second time than when it was copied: the card or "
                        "its reader misreads. Nothing on the card was changed or deleted \u2014 try another card "
                        "reader before offloading this card again.",
                        "info");
        }
        if (!result.cardUnreached.empty()) {
            session.log("PASS 2 \u2717 \u2014 disk-integrity check failed (" +
                            std::to_string(result.cardUnreached.size()) +
                            " file(s) could not be read from the card itself: " +
                            CardWipe::describe(result.cardUnreached, 5) +
                            "). The staged copy is NOT trustworthy; the card is left untouched.",
                        "fail");
            session.log("  What this computer holds of them in memory could not be let go, so their second read "
                        "would not have come from the card. Nothing on the card was changed or deleted.",
                        "info");
        }
        return failed(session, input, static_cast<std::int64_t>(differing.size()));
    }
    // What the caller was told the copy holds is what the card's second
    // read proved, file by file; anything else and nothing is proven.
    if (result.ok() && told && !result.provenAsSettled) {
        session.log("PASS 2 \u2717 \u2014 " + std::string(strict ? "disk-integrity check" : "check of the copy") +
                        " failed (the proven content of " + input.dcim +
                        "/ is not what its staged files were first found to hold). The staged copy is NOT "
                        "trustworthy; the card is left untouched.",
                    "fail");
        return failed(session, input, 0);
    }
    // Reached only when no file mismatched. A check that did not finish fails the folder even
    // though no difference was seen, since the remaining files are unproved.
    if (!result.ok()) {
        const std::string reason = result.timedOut ? std::string("timed out after ") +
                                                         std::to_string(static_cast<long long>(limit.minutes)) + " min"
                                                   : std::string("stopped before it finished");
        session.log("PASS 2 \u2717 \u2014 " + std::string(strict ? "disk-integrity check" : "check of the copy") +
                        " failed (" + reason + "). The staged copy is NOT trustworthy; the card is left untouched.",
                    "fail");
        return failed(session, input, 0);
    }
    if (strict) {
        session.log(diskCheckLine(result), "ok");
        // Thread-seconds add up over the workers, so they can exceed the time that passed: eight
        // workers busy for 10 s show as 80 s.
        session.log(format("    time split (thread-seconds over %d workers): flush+evict staged %.0f s \u00b7 read "
                           "staged %.0f s \u00b7 read card side %.0f s",
                           kWorkers, result.evictSeconds, result.stagedReadSeconds, result.cardReadSeconds),
                    "info");
        if (result.provenEarlier > 0) {
            session.log(format("    %d of them (%s) re-read from the SSD while the copy went on", result.provenEarlier,
                               sizeText(result.provenEarlierBytes).c_str()),
                        "info");
        }
        if (result.plainReads > 0) {
            session.log(format("    cache bypass \u26a0 \u2014 %d staged file(s) could neither be read past the system "
                               "cache nor dropped from it on this drive; they were re-read through the cache.",
                               result.plainReads),
                        "info");
        }
    }

    // Moves the map out of result, so nothing below may read result.proven. It has to be filled
    // before agreed is called, as the caller may use it there.
    if (input.proven) *input.proven = std::move(result.proven);
    session.log("PASS 2 \u2713 \u2014 0 deltas; copy verified", "ok");
    session.post(EngineEvent::Pass2Done{true});
    session.wipe().noteCompared(input.src, input.found ? input.found->skippedDuplicates : std::set<std::string>{});
    if (input.agreed) input.agreed();
    const std::string card = session.card();
    session.recordHealth(card, true, input.speed);
    // Loaded after recordHealth, so the log line shows the store as it stands then. A card without
    // an entry is logged with streak 0 and no earlier mismatch.
    const JSONObject health = settings.health.store.load();
    const std::optional<JSONObject> member = health.getObject(card);
    const std::int64_t streak = member ? member->getInt("p2_clean_streak").value_or(0) : 0;
    const bool everMismatch = member ? member->getBool("p2_ever_mismatch").value_or(false) : false;
    session.jlog("pass2_complete", {{"dcim", input.dcim},
                                    {"outcome", "ok"},
                                    {"delta", 0},
                                    {"p2_clean_streak", static_cast<long long>(streak)},
                                    {"p2_ever_mismatch", everMismatch}});
    // Written only after the checks above have passed, as a marker would let a later run resume
    // from this copy. A failure costs only that chance to resume, so the folder still passes.
    if (const int error = Pass2Marker::write(input.staging, input.dcim, input.fingerprint); error != 0) {
        session.log("Warning: could not write the resume marker in " + input.staging.string() + ": " +
                        std::strerror(error) + " — a later run copies this folder again.",
                    "info");
    }
    return true;
}

}  // namespace ferrow::Pass2Verify
