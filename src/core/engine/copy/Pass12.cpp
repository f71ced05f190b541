#include "engine/copy/Pass12.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "cards/FolderCards.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/FileLedger.hpp"
#include "engine/copy/CopyProver.hpp"
#include "engine/copy/DiskVerify.hpp"
#include "engine/copy/Pass1Rsync.hpp"
#include "engine/copy/RsyncLogRelay.hpp"
#include "engine/shared/CardFiles.hpp"
#include "engine/discovery/FolderCardTidy.hpp"
#include "engine/copy/Pass2Marker.hpp"
#include "engine/copy/Pass2Mismatch.hpp"
#include "engine/copy/Pass2Verify.hpp"
#include "engine/copy/StagingFolder.hpp"
#include "engine/copy/StampedProof.hpp"
#include "engine/copy/StampedResume.hpp"
#include "engine/copy/WithheldReports.hpp"
#include "foundation/AlignedBuffer.hpp"
#include "engine/copy/VerifiedCopy.hpp"
#include "engine/records/CardWipe.hpp"
#include "foundation/ContentHash.hpp"
#include "foundation/FileIdentity.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PackedContentHash.hpp"
#include "foundation/Fingerprint.hpp"
#include "foundation/PathText.hpp"
#include "foundation/RandomUUID.hpp"
#include "foundation/SafeWrite.hpp"
#include "foundation/ThreadName.hpp"
#include "engine/records/EngineEvent.hpp"
#include "metadata/MediaPayload.hpp"

namespace fs = std::filesystem;

namespace ferrow::Pass12 {

namespace {

// The steps on the verified copy; with `held`, what they report that must
// wait for the copy's proof waits there.
void workOnCopy(CardSession& session, Pass12Result::Ready& ready, const StampingContext& stamping,
                WithheldReports* held);

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr std::size_t kMaxExcludeArguments = 100;
constexpr std::size_t kListedDuplicates = 25;

std::string format(const char* pattern, auto... values) {
    char buf[256];
    std::snprintf(buf, sizeof buf, pattern, values...);
    return buf;
}

JSONValue readBack(const std::string& text) { return JSONValue(std::strtod(text.c_str(), nullptr)); }

// Duplicate clips are left out unless the preference holds JSON false.
bool skipDuplicates(const CardSession& session) {
    if (!session.settings().prefs) return true;
    const JSONObject prefs = session.settings().prefs->load();
    const JSONValue* value = prefs.get(CardSession::skipDuplicatesKey);
    return !(value && value->boolValue() == false);
}

// Removes the exclusion file once the folder is done with it.
struct ExclusionFile {
    std::optional<fs::path> path;
    ~ExclusionFile() {
        if (path) {
            std::error_code ec;
            fs::remove(*path, ec);
        }
    }
};

void duplicateClips(CardSession& session, const fs::path& src, const std::string& dcim, Exclusions& exclusions,
                    ExclusionFile& file, FolderFindings& found) {
    const FileLedger& ledger = *session.settings().fileLedger;
    const std::vector<ClipRef> clips = ledger.scan(session.walks().walk(src.string())->files);
    found.scannedClips = clips;
    const std::vector<FileLedger::Duplicate> dups = ledger.duplicates(clips);
    if (dups.empty()) return;

    const bool skip = skipDuplicates(session);
    std::uint64_t bytes = 0;
    for (const auto& d : dups) bytes += d.clip.size;
    session.log("DUPLICATE CLIPS \u26a0 " + std::to_string(dups.size()) + " clip(s), " +
                    format("%.1f", static_cast<double>(bytes) / kGiB) +
                    " GB, on this card were already uploaded \u2014 " +
                    (skip ? "NOT uploading them again (Skip Duplicate Clips is ON)."
                          : "uploading them AGAIN (Skip Duplicate Clips is OFF)."),
                "fail");
    for (std::size_t i = 0; i < dups.size() && i < kListedDuplicates; ++i)
        session.log("  duplicate: " + dups[i].clip.relativePath + "  (" + dups[i].firstSeen + ")", "info");
    if (dups.size() > kListedDuplicates) {
        session.log("  \u2026 and " + std::to_string(dups.size() - kListedDuplicates) +
                        " more (all listed in the session JSON log)",
                    "info");
    }
    JSONArray files;
    for (const auto& d : dups) files.push_back(d.clip.relativePath);
    session.jlog("duplicate_clips", {{"dcim", dcim},
                                     {"count", static_cast<long long>(dups.size())},
                                     {"bytes", JSONValue(static_cast<unsigned long long>(bytes))},
                                     {"action", skip ? "skipped" : "uploaded_again"},
                                     {"files", std::move(files)}});
    session.post(EngineEvent::Duplicates{static_cast<int>(dups.size()), bytes, skip});
    if (!skip) return;

    std::vector<std::string> paths;
    for (const auto& d : dups) paths.push_back(d.clip.relativePath);
    std::error_code ec;
    fs::path tempDir = fs::temp_directory_path(ec);
    if (ec) tempDir = "/tmp";
    exclusions = buildExclusions(dcim, paths, tempDir);
    file.path = exclusions.file;
    found.skippedDuplicates = exclusions.paths;
    for (const auto& d : dups)
        if (exclusions.paths.count(d.clip.relativePath)) found.duplicateOrigins.emplace(d.clip.relativePath, d.firstSeen);
    if (exclusions.paths.size() < dups.size()) {
        session.log("  " + std::to_string(dups.size() - exclusions.paths.size()) +
                        " of them will be copied all the same \u2014 their names cannot be left out of the copy exactly.",
                    "info");
    }

    std::uint64_t dupBytes = 0;
    for (const auto& d : dups) dupBytes += d.clip.size;
    if (dups.size() == clips.size() && dupBytes == StagingFolder::cardBytes(session, src))
        session.log("Every file on this card is a clip that was already uploaded \u2014 nothing new to transfer.", "ok");
}

// The digests rsync printed for the files it copied, by path below the DCIM
// folder (rsync names them below the staging folder, the DCIM name first).
std::map<std::string, std::string> belowDCIM(const std::map<std::string, std::string>& copied, const std::string& dcim) {
    std::map<std::string, std::string> out;
    const std::string prefix = dcim + "/";
    for (const auto& [name, digest] : copied)
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            out.emplace(name.substr(prefix.size()), digest);
    return out;
}

bool pass1(CardSession& session, const fs::path& src, const std::string& dcim, const fs::path& staging,
           const fs::path& localDCIM, std::uint64_t cardBytes, const Exclusions& exclusions,
           std::optional<double>& speed, std::optional<int> cardFiles, std::map<std::string, std::string>& digests,
           std::map<std::string, DiskVerify::EarlierProof>& earlier) {
    session.log(CardSession::rule(), "");
    session.log("PASS 1 \u25b6 Copy to this computer  (" + dcim + "/ \u2192 your cache)", "");
    session.log("         src     : " + src.string(), "");
    session.log("         staging : " + staging.string() + "/", "");
    session.post(EngineEvent::Pass1Start{src.string(), staging.string()});

    const std::uint64_t before = StagingFolder::treeBytes(localDCIM);
    const auto start = std::chrono::steady_clock::now();
    // rsync's own log goes into the run's ".log" through the relay, which
    // escapes what a name holds; straight, when no relay can be made.
    auto relay = RsyncLogRelay::start(session);
    const std::string rsyncLog = relay ? (*relay)->path() : session.logFile().string();
    std::vector<std::string> args{"--info=progress2", "--stats", "--log-file=" + rsyncLog};
    for (std::string& argument : Pass1Rsync::digestArguments()) args.push_back(std::move(argument));
    args.insert(args.end(), exclusions.arguments.begin(), exclusions.arguments.end());
    // The copy's files are read and rewritten by the pool of exiftools
    // once it is made: their tools load while the card is read.
    session.exif().warmUp(cardFiles.value_or(1));
    Pass1Rsync rsync(session);
    rsync.cardFiles = cardFiles;
    // The proof of the copy begins with the copy: each file rsync has
    // finished is read back from the disk while the next one is copied.
    std::optional<CopyProver> prover;
    if (Pass2Verify::compares(session)) {
        prover.emplace(localDCIM.string(), DiskVerify::DigestKind::sha1, session.settings().strictDiskVerify);
        const std::string prefix = dcim + "/";
        rsync.onFinished = [&prover, prefix](const std::string& name, const std::string& digest) {
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
                prover->copied(name.substr(prefix.size()), digest);
        };
    }
    const bool ok = rsync.runRsyncStreaming(args, src.string(), staging.string() + "/");
    if (relay) (*relay)->finish();
    // The card's speed is its bytes over the copy's own time.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A copy that failed leaves its proof unfinished.
    if (prover && ok) earlier = prover->finish();
    prover.reset();
    digests = belowDCIM(rsync.copiedDigests(), dcim);
    const std::uint64_t after = StagingFolder::treeBytes(localDCIM);
    const std::uint64_t moved = after > before ? after - before : 0;

    if (!ok) {
        session.log("PASS 1 \u2717 \u2014 copy to this computer failed for " + dcim, "fail");
        session.post(EngineEvent::Pass1Done{});
        session.recordHealth(session.card(), std::nullopt, std::nullopt);
        session.jlog("pass1_complete", {{"dcim", dcim}, {"outcome", "fail"}});
        return false;
    }

    const double mb = static_cast<double>(moved) / 1048576.0;
    const double rate = mb / (elapsed <= 0.1 ? 0.1 : elapsed);
    const double threshold = std::max(static_cast<double>(cardBytes) * 0.5, 1048576.0);
    const bool measured = static_cast<double>(moved) >= threshold;
    // A copy too small to time is "resumed" only when an earlier run left
    // part of it in the cache.
    const std::string detail = measured    ? format("(%.1f MB/s, %.0f s)", rate, elapsed)
                               : before != 0 ? format("(resumed \u2014 %.0f MB moved this run, speed not recorded)", mb)
                                             : format("(%.1f MB, too little to measure the speed)", mb);
    session.log("PASS 1 \u2713 \u2014 copy to this computer complete  " + detail +
                    (session.settings().verifyCopy ? "  keep the card in until the check finishes" : ""),
                "ok");
    session.post(EngineEvent::Pass1Done{});

    LogFields fields{{"dcim", dcim},
                     {"outcome", "ok"},
                     {"elapsed_s", static_cast<long long>(elapsed)},
                     {"bytes", JSONValue(static_cast<unsigned long long>(cardBytes))},
                     {"moved_bytes", JSONValue(static_cast<unsigned long long>(moved))},
                     {"resumed", before != 0},
                     {"card_size_gb", readBack(format("%.2f", static_cast<double>(cardBytes) / kGiB))}};
    if (measured) {
        const std::string rounded = format("%.1f", rate);
        fields.emplace_back("speed_mbps", readBack(rounded));
    }
    for (auto& field : session.cardFields()) fields.push_back(std::move(field));
    session.jlog("pass1_complete", fields);
    if (measured) speed = rate;
    return true;
}

// A copy an earlier run left is taken up: told, and recorded as both passes.
void resumed(CardSession& session, const fs::path& src, const std::string& dcim, const std::string& how) {
    session.log("PASS 1/2 \u23ed  " + dcim + "/ already copied and verified in a prior session " + how, "ok");
    session.post(EngineEvent::Pass1Done{});
    session.post(EngineEvent::Pass2Done{true});
    session.jlog("pass1_complete", {{"dcim", dcim}, {"outcome", "resumed"}});
    session.jlog("pass2_complete", {{"dcim", dcim}, {"outcome", "resumed"}, {"delta", 0}});
    session.walks().forget(src.string());
}

// Why a copy an earlier run left is not taken up.
enum class NotTakenUp {
    differs,     // it no longer proves to be the card's
    unfinished,  // its proof was cut short
};

// A copy an earlier run left that is not taken up: gone, with its markers,
// so that the folder is copied anew.
void discardResumable(CardSession& session, const std::string& dcim, const fs::path& staging,
                      const fs::path& localDCIM, NotTakenUp why = NotTakenUp::differs) {
    session.log("PASS 1/2 \u26a0  " + dcim + "/ copy left by a prior session " +
                    (why == NotTakenUp::unfinished ? "was not finished being proven" : "differs from the card") +
                    " \u2014 discarding it and copying again.",
                "fail");
    session.jlog("resume_discarded", {{"dcim", dcim}, {"staging", staging.string()}});
    std::error_code ec;
    fs::remove(staging / Pass2Marker::fileName(dcim), ec);
    VerifiedCopy::forgetStamped(staging.string(), dcim);
    StampedProof::forget(staging, dcim);
    fs::remove_all(localDCIM, ec);
    if (ec) session.log("Warning: could not remove " + localDCIM.string() + ": " + ec.message(), "info");
}

// A copy a run began to stamp before its proof ended, and did not see
// through (it was cut short, or could not undo the stamps of a failed
// proof): a stamped file of the same size and time as the card's would pass
// the next copy's check as the card's. Discarded whole; false when it could
// not be removed.
bool discardStampedUnproven(CardSession& session, const std::string& dcim, const fs::path& staging,
                            const fs::path& localDCIM) {
    const fs::path marker = staging / stampedUnprovenMarker(dcim);
    if (!FileWalk::entryExists(marker)) return true;
    discardResumable(session, dcim, staging, localDCIM, NotTakenUp::unfinished);
    if (FileWalk::entryExists(localDCIM)) return false;
    std::error_code ec;
    fs::remove(marker, ec);
    return true;
}

// The steps on the verified copy, run while PASS 2 reads the card a second
// time: started on a thread of their own once every staged file is known to
// hold what the copy read. A comparison that does not agree waits for them
// before PASS 2 tells its outcome; one that agrees does not: PASS 2 tells
// it, the card may go, and they are waited for before the copy is handed
// on (nothing uploads a file they are still writing). Until the proof is
// through the copy is not proven: the
// staging folder carries the stamped-unproven marker from before the steps
// begin until the proof is through, and a failed proof takes away every
// file they wrote.
class EarlySteps {
public:
    EarlySteps(CardSession& session, const StampingContext* stamping, Pass12Result::Ready& ready,
               const StepHooks* hooks)
        : session_(session), stamping_(stamping), ready_(ready), hooks_(hooks) {}
    EarlySteps(const EarlySteps&) = delete;
    EarlySteps& operator=(const EarlySteps&) = delete;

    bool wanted() const { return stamping_ != nullptr; }
    bool started() const { return started_; }

    // PASS 2's word that the staged files hold `provisional`, on its thread.
    void start(const std::map<std::string, ProvenContent>& provisional) {
        FolderFindings& found = ready_.found;
        if (!stamping_ || started_ || !found.cardFiles) return;
        // The content the steps take for the card's: what noteCardContent
        // takes once the copy is proven. A card file the check did not find
        // waits for the proof.
        std::map<std::string, ProvenContent> content;
        for (const CardFiles::File& f : *found.cardFiles) {
            if (found.skippedDuplicates.count(f.rel)) continue;
            const auto it = provisional.find(f.rel);
            if (it == provisional.end()) return;
            content.emplace(f.rel, it->second);
        }
        if (!SafeWrite::atomic("", marker())) return;
        // The files the check found beyond those (none on an ordinary
        // card) are kept apart for an undo; the others' staged files are
        // the content's own.
        for (const auto& [rel, proven] : provisional)
            if (!content.count(rel)) beyondContent_.emplace(rel, proven.staged);
        found.cardContent = std::move(content);
        try {
            thread_ = std::jthread([this] {
                setCurrentThreadName("early-steps");
                try {
                    workOnCopy(session_, ready_, *stamping_, &withheld_);
                    if (hooks_ && hooks_->stepsEnded) hooks_->stepsEnded(ready_);
                    // The steps told their own status; PASS 2 goes on,
                    // unless its comparison has ended already (then its
                    // status is not put back after it told its outcome).
                    std::lock_guard<std::mutex> guard(comparedLock_);
                    if (!compared_) Pass2Verify::showComparing(session_);
                } catch (...) {
                    error_ = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            found.cardContent.clear();
            std::error_code ec;
            fs::remove(marker(), ec);
            return;
        }
        started_ = true;
    }

    // PASS 2's comparison has ended (on its thread): a comparison that does
    // not agree waits for the steps before its outcome is told.
    void compared(bool agrees) {
        {
            std::lock_guard<std::mutex> guard(comparedLock_);
            compared_ = true;
        }
        if (!agrees) join();
    }

    // Waits for the steps to end.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    // The copy is proven and the steps have ended: nothing is left to undo,
    // and what they held back is told.
    void proven() {
        if (!started_) return;
        std::error_code ec;
        fs::remove(marker(), ec);
        withheld_.release();
    }

    // The copy was not proven after the steps began: every file they
    // rewrote, every card file no longer the one the check found, and the
    // sidecars they made beside card files (which a later stamping would
    // take as done) leave the staging folder with the marks of a stamped
    // copy, so that the next copy takes the card's files from the card
    // again and stamps them anew. The stamped-unproven marker stays when a
    // file could not be removed: the next copy then discards the copy whole.
    void undo() {
        if (!started_) return;
        const fs::path& localDCIM = ready_.localDCIM;
        const std::string dcim = localDCIM.filename().string();
        if (withheld_.withdraw() != 0) {
            session_.log("What the clock check and the camera-settings report found in " + dcim +
                             "/ while its copy was being proven is withdrawn \u2014 the copy was not proven.",
                         "info");
        }
        std::set<std::string> written;
        for (const auto& [rel, now] : ready_.found.rewrittenByStamping) written.insert(rel);
        // Every file the check found is the one the steps began with, or
        // was written since. The steps only read the card content they
        // were given.
        for (const auto& [rel, content] : ready_.found.cardContent)
            if (FileIdentity::of(localDCIM / rel) != content.staged) written.insert(rel);
        for (const auto& [rel, staged] : beyondContent_)
            if (FileIdentity::of(localDCIM / rel) != staged) written.insert(rel);
        if (ready_.found.cardFiles) {
            std::set<std::string> onCard;
            for (const CardFiles::File& f : *ready_.found.cardFiles) onCard.insert(f.rel);
            for (const CardFiles::File& f : *ready_.found.cardFiles)
                if (!onCard.count(f.rel + ".xmp")) written.insert(f.rel + ".xmp");
        }
        VerifiedCopy::forgetStamped(ready_.staging.string(), dcim);
        StampedProof::forget(ready_.staging, dcim);
        bool gone = true;
        std::vector<std::string> removed;
        for (const std::string& rel : written) {
            std::error_code ec;
            if (fs::remove(localDCIM / rel, ec)) removed.push_back(dcim + "/" + rel);
            if (ec) gone = false;
        }
        if (!removed.empty()) {
            session_.log("Removing " + std::to_string(removed.size()) +
                             " cached file(s) the stamping wrote before the check of " + dcim +
                             "/ failed: " + CardWipe::describe(removed, 5) +
                             " \u2014 the next copy starts again from the card's own files.",
                         "info");
        }
        if (gone) {
            std::error_code ec;
            fs::remove(marker(), ec);
        } else {
            session_.log("Warning: could not remove every stamped file of " + dcim + "/ from " + localDCIM.string() +
                             " \u2014 the next copy of this card discards the cached copy whole.",
                         "fail");
        }
    }

    // What the steps threw, on the caller's thread.
    void rethrow() {
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    fs::path marker() const { return ready_.staging / stampedUnprovenMarker(ready_.localDCIM.filename().string()); }

    CardSession& session_;
    const StampingContext* stamping_;
    Pass12Result::Ready& ready_;
    const StepHooks* hooks_;
    // The staged files the check found that are not among the card content
    // handed to the steps.
    std::map<std::string, FileIdentity> beyondContent_;
    WithheldReports withheld_;
    bool started_ = false;
    std::mutex comparedLock_;
    bool compared_ = false;
    std::exception_ptr error_;
    std::jthread thread_;  // last: joined before the rest goes
};

// A copy left verified by an earlier run is only known by its folder's
// fingerprint, the files' paths and sizes: another card, or this one
// rewritten, can match it with other bytes. It is compared with the card as
// PASS 2 compares, and discarded when it differs.
bool resumedCopyMatches(CardSession& session, const fs::path& src, const std::string& dcim, const fs::path& staging,
                        const fs::path& localDCIM, const Exclusions& exclusions,
                        std::map<std::string, ProvenContent>& proven) {
    session.wipe().noteCopied(src);
    const std::uint64_t cardBytes = StagingFolder::cardBytes(session, src);
    if (Pass2Verify::sameAsCard(session, src, staging, exclusions.arguments, cardBytes)) {
        // The card is read once more from its device, none of it from the
        // page cache that holds what the comparison read, and the copy from
        // the disk: two reads of the card that agree with each other and
        // with the copy prove it.
        DiskVerify::Options options;
        options.bypassCache = session.settings().strictDiskVerify;
        options.stopped = [&session] { return session.stopToken().stop_requested(); };
        DiskVerify::Comparison again =
            DiskVerify::run(src.string(), localDCIM.string(),
                            static_cast<double>(Pass2Verify::timeLimit(cardBytes).seconds), 8, exclusions.paths, options,
                            [&session](double fraction) { session.post(EngineEvent::Pass2Progress{fraction}); });
        if (again.ok()) {
            session.wipe().noteCompared(src, exclusions.paths);
            proven = std::move(again.proven);
            return true;
        }
        // The comparison just found the copy equal to the card: a file
        // that differs now was read otherwise the second time.
        if (!again.mismatchedFiles.empty()) {
            session.log("PASS 1/2 \u26a0  " + dcim + "/ gave other bytes when read a second time (" +
                            CardWipe::describe(again.mismatchedFiles, 5) + "): the card or its reader misreads.",
                        "fail");
        }
    }
    // A check the run stopped proved nothing either way: the copy stays.
    if (!session.cancelled()) discardResumable(session, dcim, staging, localDCIM);
    return false;
}

// A copy an earlier run proved and then stamped differs from the card by
// its stamps: it is taken up by its own record instead, which is checked,
// not believed. Every card file is read again, past the page cache, and
// must hash to the content the earlier run's two reads agreed on; every
// staged file must still be the one the stamping left, and hold what this
// read found (whole, or, stamped, the card's media). The folder's findings
// are then those a fresh copy leaves: each file's content as the card's
// read found it, and the staged files the stamping rewrote.
bool stampedCopyHolds(CardSession& session, const fs::path& src, const fs::path& localDCIM,
                      const std::vector<CardFiles::File>& cardFiles, const Exclusions& exclusions,
                      const std::map<std::string, StampedProof::File>& record, FolderFindings& found) {
    session.wipe().noteCopied(src);
    std::uint64_t total = 0;
    for (const CardFiles::File& f : cardFiles)
        if (!exclusions.paths.count(f.rel)) total += f.size;
    std::uint64_t done = 0;
    AlignedBuffer buffer(DiskVerify::kBlockBytes);
    const auto stopped = [&session] { return session.stopToken().stop_requested(); };
    std::map<std::string, ProvenContent> content;
    std::map<std::string, StampedFile> rewritten;
    // Every earlier read of the card's files had ended by now.
    const auto began = std::chrono::steady_clock::now();
    for (const CardFiles::File& f : cardFiles) {
        if (exclusions.paths.count(f.rel)) continue;
        const auto it = record.find(f.rel);
        if (it == record.end()) return false;
        std::optional<StampedResume::Proven> proven =
            StampedResume::prove(src, localDCIM, f.rel, it->second, stopped, buffer, began);
        if (!proven) return false;
        content.emplace(f.rel, proven->content);
        if (proven->stamped) rewritten.emplace(f.rel, *proven->stamped);
        done += f.size;
        session.post(EngineEvent::Pass2Progress{total ? static_cast<double>(done) / static_cast<double>(total) : 1.0});
    }
    session.wipe().noteCompared(src, exclusions.paths);
    found.cardContent = std::move(content);
    found.rewrittenByStamping = std::move(rewritten);
    std::map<std::string, std::string> sha256;
    for (const auto& [rel, proven] : found.cardContent) sha256.emplace(rel, proven.hash.sha256Text());
    session.wipe().noteContent(src, std::move(sha256));
    return true;
}

// What the comparison just proved the copy to hold is the card's bytes: the
// content of each card file is the one the proving read took (a copy taken
// up again is read now, faster than the card), before any stamp is written
// into it. A later run proves by it that a card file is the one that went
// up, and this run's wipe that the bytes it deletes are those. Nothing is
// taken of a copy that was not compared.
void noteCardContent(CardSession& session, const fs::path& src, const fs::path& localDCIM, FolderFindings& found,
                     std::map<std::string, ProvenContent> proven = {}) {
    if (!found.cardFiles || !session.wipe().wasCompared(src)) return;
    for (const auto& f : *found.cardFiles) {
        if (found.skippedDuplicates.count(f.rel)) continue;
        // Taken already, by the steps on the copy that began before the
        // proof (the very content it proved).
        if (found.cardContent.count(f.rel)) continue;
        // Taken by the very read that proved the file.
        if (auto it = proven.find(f.rel); it != proven.end()) {
            found.cardContent.emplace(f.rel, std::move(it->second));
            continue;
        }
        const fs::path staged = localDCIM / f.rel;
        // Which file is read goes first: a write while it is read changes
        // its change time, and the content is then not taken for the file
        // the upload sends.
        const std::optional<FileIdentity> identity = FileIdentity::of(staged);
        if (!identity) continue;
        const std::optional<ContentHash> hash = ContentHash::ofFile(staged);
        const std::optional<PackedContentHash> packed = hash ? PackedContentHash::of(*hash) : std::nullopt;
        if (!packed) continue;
        const MediaDigest media = ProvenContent::mediaApart(f.rel) ? MediaPayload::ofFile(staged)
                                                                   : MediaDigest{{}, MediaDigest::Of::whole};
        found.cardContent.emplace(f.rel, ProvenContent::of(*packed, *identity, media));
    }
    std::map<std::string, std::string> contents;
    for (const auto& [rel, content] : found.cardContent) contents.emplace(rel, content.hash.sha256Text());
    session.wipe().noteContent(src, std::move(contents));
}

}  // namespace

bool canExclude(std::string_view relativePath) {
    if (relativePath.find_first_of("\r\n") != std::string_view::npos) return false;
    if (relativePath.find('\\') == std::string_view::npos) return true;
    return relativePath.find_first_of("*?[") != std::string_view::npos;
}

Exclusions buildExclusions(std::string_view dcimName, const std::vector<std::string>& relativePaths,
                           const fs::path& tempDir) {
    Exclusions exclusions;
    std::vector<std::string> patterns;
    for (const std::string& rel : relativePaths) {
        if (!canExclude(rel)) continue;
        if (!exclusions.paths.insert(rel).second) continue;
        patterns.push_back(FileLedger::rsyncExclude(dcimName, rel));
    }
    if (patterns.size() > kMaxExcludeArguments) {
        std::string content;
        for (const std::string& pattern : patterns) {
            content += pattern.substr(std::string_view("--exclude=").size());
            content += '\n';
        }
        const fs::path file = tempDir / ("ferrow-exclude-" + randomUUID() + ".txt");
        if (SafeWrite::atomic(content, file)) {
            exclusions.arguments = {"--exclude-from=" + file.string()};
            exclusions.file = file;
            return exclusions;
        }
    }
    exclusions.arguments = std::move(patterns);
    return exclusions;
}

Pass12Result transferPasses12(CardSession& session, const fs::path& src, const StampingContext& stamping) {
    Pass12Result result = copyAndProve(session, src, &stamping);
    if (auto* ready = std::get_if<Pass12Result::Ready>(&result.value); ready && !ready->workedOn)
        workOnVerifiedCopy(session, *ready, stamping);
    return result;
}

std::string stampedUnprovenMarker(std::string_view dcim) { return "." + std::string(dcim) + ".stamped-unproven"; }

void workOnVerifiedCopy(CardSession& session, Pass12Result::Ready& ready, const StampingContext& stamping) {
    workOnCopy(session, ready, stamping, nullptr);
}

namespace {

void workOnCopy(CardSession& session, Pass12Result::Ready& ready, const StampingContext& stamping,
                WithheldReports* held) {
    const std::string dcim = ready.localDCIM.filename().string();
    VerifiedCopy::processOnce(session, ready.staging.string(), ready.localDCIM.string(), dcim, stamping, ready.found,
                              held);
    // Once stamped, the copy no longer equals the card: what proves it to a
    // later run that takes it up is kept beside it.
    if (!ready.found.cardContent.empty() && FileWalk::entryExists(ready.staging / VerifiedCopy::stampedMarker(dcim))) {
        if (const Result<void> kept =
                StampedProof::write(ready.staging, ready.localDCIM, dcim, ready.fingerprint, ready.found.cardContent,
                                    ready.found.rewrittenByStamping);
            !kept) {
            session.log("Warning: could not keep the proof records of the stamped copy of " + dcim + "/ (" +
                            kept.error().message + ") \u2014 a later run copies this folder again.",
                        "info");
        }
    }
}

}  // namespace

Pass12Result copyAndProve(CardSession& session, const fs::path& src, const StampingContext* earlySteps,
                          const std::function<void(const Pass12Result::Ready&)>& whileStepsRun,
                          const StepHooks* stepHooks) {
    const std::string dcim = PathText::lastComponent(src.native());
    session.log("Checking transfer ledger for " + dcim + "/\u2026", "");

    if (session.isFolderCard()) {
        const std::vector<std::string> removed = FolderCardTidy::removeDotItems(
            session, {src.string()}, "Dot files removed again just before copying (the file manager re-created them)", 3);
        if (!removed.empty()) session.walks().forget(src.string());
        FolderCards::removeDotItems((StagingFolder::stagingPath(session, src) / dcim).string());
        if (const auto resumable =
                StagingFolder::findResumableStaging(session, src, Fingerprint::dcim(session.walks().walk(src.string())->files)))
            FolderCards::removeDotItems((*resumable / dcim).string());
    }

    const std::string fingerprint = Fingerprint::dcim(session.walks().walk(src.string())->files);
    const Ledger& ledger = session.settings().ledger;
    // Every record of the folder is keyed by its path below the card root:
    // two folders of one card may share the name DCIM.
    const std::string key = session.wipe().key(src);
    if (ledger.isUploaded(session.card(), key, fingerprint) && !session.unconfirmedInLedger().count(key)) {
        session.log("SKIP \u2713  " + dcim + "/ fingerprint matches a previous successful transfer \u2014 skipping.  Delete " +
                        ledger.path.filename().string() + " to force re-upload.",
                    "ok");
        return Pass12Result{Pass12Result::Skipped{}};
    }

    FolderFindings found;
    Exclusions exclusions;
    ExclusionFile exclusionFile;
    if (session.settings().fileLedger) duplicateClips(session, src, dcim, exclusions, exclusionFile, found);

    // The card's own files: what the upload sends, and what a copy to
    // resume from must still hold.
    const std::vector<CardFiles::File>& cardFiles = *(found.cardFiles = CardFiles::walk(session.walks().walk(src.string())->files));

    {
        const fs::path staging = StagingFolder::findResumableStaging(session, src, fingerprint)
                                     .value_or(StagingFolder::stagingPath(session, src));
        const fs::path localDCIM = staging / dcim;
        if (!discardStampedUnproven(session, dcim, staging, localDCIM)) return Pass12Result{Pass12Result::Failed{}};
        const bool verified = FileWalk::entryExists(localDCIM) && Pass2Marker::matches(staging, dcim, fingerprint);
        const std::vector<std::string> missing =
            verified ? CardFiles::missingFrom(localDCIM, cardFiles, found.skippedDuplicates)
                     : std::vector<std::string>{};
        if (!missing.empty()) {
            session.log("PASS 1/2 \u26a0  " + std::to_string(missing.size()) +
                            " file(s) of the card are missing from the verified copy in " + staging.string() + ": " +
                            CardWipe::describe(missing, 5) + " \u2014 copying them again from the card.",
                        "info");
            std::error_code ec;
            fs::remove(staging / Pass2Marker::fileName(dcim), ec);
        }
        // A stamped copy is resumed by its own proof records.
        const bool stamped = verified && missing.empty() &&
                             FileWalk::entryExists(staging / VerifiedCopy::stampedMarker(dcim));
        if (stamped) {
            if (const auto record = StampedProof::read(staging, dcim, fingerprint);
                record && stampedCopyHolds(session, src, localDCIM, cardFiles, exclusions, *record, found)) {
                resumed(session, src, dcim,
                        "\u2014 the card read again agrees with the copy's proof records; resuming without "
                        "re-copying from the card.");
                return Pass12Result{Pass12Result::Ready{staging, localDCIM, fingerprint, std::move(found)}};
            }
            if (!session.cancelled()) discardResumable(session, dcim, staging, localDCIM);
        }
        // A copy is resumed only if its marker matches, nothing of the card
        // is missing from it, and it is still the card's content.
        std::map<std::string, ProvenContent> proven;
        if (verified && missing.empty() && !stamped &&
            resumedCopyMatches(session, src, dcim, staging, localDCIM, exclusions, proven)) {
            resumed(session, src, dcim, "\u2014 resuming without re-copying from the card.");
            noteCardContent(session, src, localDCIM, found, std::move(proven));
            return Pass12Result{Pass12Result::Ready{staging, localDCIM, fingerprint, std::move(found)}};
        }
        if (verified && missing.empty() && session.cancelled()) {
            session.log("PASS 1/2 \u2717 \u2014 stopped before the copy of " + dcim +
                            "/ left by a prior session was checked against the card; it is kept for the next run.",
                        "fail");
            return Pass12Result{Pass12Result::Failed{}};
        }
    }

    const std::optional<StagingFolder::Prepared> prepared = StagingFolder::prepare(session, src, found);
    if (!prepared) return Pass12Result{Pass12Result::Failed{}};
    const fs::path localDCIM = prepared->staging / dcim;
    if (!discardStampedUnproven(session, dcim, prepared->staging, localDCIM))
        return Pass12Result{Pass12Result::Failed{}};
    VerifiedCopy::forgetStamped(prepared->staging.string(), dcim);
    StampedProof::forget(prepared->staging, dcim);

    if (const std::vector<std::string> discarded = Pass2Mismatch::discard(prepared->staging, dcim);
        !discarded.empty()) {
        session.log("Discarding " + std::to_string(discarded.size()) +
                        " cached file(s) that did not match the card last time: " + CardWipe::describe(discarded, 5) +
                        " \u2014 copying them again from the card.",
                    "info");
    }

    // The proof is of the card as PASS 1 reads it: its files' sizes and times
    // are noted before the copy reads them, so that a file changed since
    // never counts as the one proved.
    session.wipe().noteCopied(src);
    std::optional<double> speed;
    std::map<std::string, std::string> digests;
    std::map<std::string, DiskVerify::EarlierProof> earlier;
    // The card's files the copy takes: all but the duplicates left out.
    const int copied = static_cast<int>(cardFiles.size() - std::min(cardFiles.size(), exclusions.paths.size()));
    if (!pass1(session, src, dcim, prepared->staging, localDCIM, prepared->cardBytes, exclusions, speed, copied,
               digests, earlier))
        return Pass12Result{Pass12Result::Failed{}};

    Pass12Result::Ready ready{prepared->staging, localDCIM, fingerprint, std::move(found)};
    std::map<std::string, ProvenContent> proven;
    Pass2Verify::Input input{src,      prepared->staging,   localDCIM, dcim,       fingerprint, prepared->cardBytes,
                             exclusions.arguments, speed, &ready.found, &digests, &earlier,    &proven};
    // The steps on the copy may run while the card is read a second time;
    // PASS 2 touches the folder's findings again only once they have ended.
    EarlySteps early(session, earlySteps, ready, stepHooks);
    if (early.wanted()) {
        input.stagedSettled = [&early, &digests, &earlier](const std::map<std::string, ProvenContent>& provisional) {
            early.start(provisional);
            // Every staged file is settled: the copy's digests and the
            // proofs made under it served the staged sides, and nothing
            // reads them again. On a card of many files they are large,
            // and the steps now begun take their own.
            std::map<std::string, std::string>().swap(digests);
            std::map<std::string, DiskVerify::EarlierProof>().swap(earlier);
        };
        input.compared = [&early](bool agrees) { early.compared(agrees); };
    }
    // Every file of the folder is proven by two reads that agree: the
    // card's walk has served the copy and its proof, and what still needs
    // the card is done now, while the steps on the copy go on.
    bool released = false;
    const auto agreed = [&] {
        released = true;
        // The long steps on the copy that follow do not need the walk (nor
        // the card), and on a card of many files it is large. A later
        // question walks the card anew.
        session.walks().forget(src.string());
        // The steps took the content PASS 2 proved, file for file, for the
        // card's before it was proven; noted now, as it is for a copy whose
        // steps follow. (The steps may still run: the findings they read
        // are only read here.)
        noteCardContent(session, src, localDCIM, ready.found, std::move(proven));
        if (whileStepsRun) whileStepsRun(ready);
    };
    input.agreed = agreed;
    const bool verified = Pass2Verify::run(session, input);
    if (!verified) {
        early.join();
        if (early.started() && stepHooks && stepHooks->unproven) stepHooks->unproven(ready);
        early.undo();
        early.rethrow();
        return Pass12Result{Pass12Result::Failed{}};
    }
    earlier.clear();
    digests.clear();
    // PASS 2 skipped by the settings: the same, now.
    if (!released) agreed();
    early.join();
    early.proven();
    early.rethrow();
    ready.workedOn = early.started();
    return Pass12Result{std::move(ready)};
}

}  // namespace ferrow::Pass12
