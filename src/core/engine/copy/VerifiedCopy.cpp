#include "engine/copy/VerifiedCopy.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/records/CardSession.hpp"
#include "engine/copy/SessionClockCheck.hpp"
#include "engine/copy/WithheldReports.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/SafeWrite.hpp"
#include "foundation/SideBySide.hpp"
#include "identity/LaneRouting.hpp"
#include "metadata/clock/ClockCheck.hpp"
#include "engine/records/EngineEvent.hpp"
#include "stamping/StampTools.hpp"
#include "stamping/Stamper.hpp"
#include "postprocess/AvataSettings.hpp"
#include "metadata/ExifToolReading.hpp"
#include "foundation/TimeZone.hpp"

namespace ferrow::VerifiedCopy {

namespace {

int currentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// The camera settings of the folder's clips, from the run's one read of
// them (the clips of hidden folders left out, as exiftool's own walk leaves
// them); read by a command of its own only when the run keeps no read.
std::optional<AvataSettings::Report> cameraSettings(CardSession& session, const std::string& localDCIM) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(localDCIM, ec);
    std::string root = ec ? localDCIM : absolute.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::vector<std::string> clips;
    for (const WalkedFile& f : FileWalk::sortedByPath(FileWalk::regularFiles(root))) {
        const std::string rel = f.relativePath();
        const std::size_t folderEnd = rel.rfind('/');
        if (folderEnd != std::string::npos && (rel.front() == '.' || rel.find("/.") < folderEnd)) continue;
        const std::string suffix = ASCII::lowercased(f.suffix());
        if (suffix == ".mp4" || suffix == ".mov") clips.push_back(f.path());
    }
    const std::shared_ptr<const ExifToolReading> exif = session.exif().reader();
    exif->prefetch(clips);
    // Only what the report reads is kept of each record: a card holds many
    // thousands of clips.
    std::vector<JSONObject> records;
    for (const std::string& clip : clips) {
        const std::optional<JSONObject> record = exif->record(clip);
        if (!record) return AvataSettings::read(session.card(), localDCIM, session.exif().command(), 120);
        if (std::optional<JSONObject> part = AvataSettings::reportedPart(*record)) records.push_back(std::move(*part));
    }
    return AvataSettings::fromRecords(session.card(), records);
}

// Identity's result kept for routing and the catalog, and the camera
// settings of the folder's clips.
void identityAndSettings(CardSession& session, IdentityRules::TreeResult& tree, const std::string& localDCIM,
                         std::optional<IdentityRules::TreeResult>& kept, FolderFindings& found,
                         WithheldReports* held) {
    // The identities stay for the catalog: moved there from the tree once
    // routing is done with it.
    found.fileIdentities.clear();
    if (!tree.identities.empty()) kept = std::move(tree);

    const std::optional<AvataSettings::Report> report = cameraSettings(session, localDCIM);
    if (!report) return;
    found.cameraSettings = *report;
    session.log("SETTINGS \u25b6 " + report->model + ": " + std::to_string(report->total()) + " clip(s), " +
                    std::to_string(report->ready()) + " with in-camera stabilization off (Gyroflow-ready)",
                "info");
    for (const std::string& line : AvataSettings::logLines(*report)) session.log(line, "info");
    JSONArray combos;
    for (const AvataSettings::Row& row : report->rows) combos.push_back(comboText(row));
    LogFields fields{{"model", report->model},
                     {"clips", report->total()},
                     {"ready", report->ready()},
                     {"combos", std::move(combos)}};
    if (held) {
        held->hold([&session, fields = std::move(fields)] { session.jlog("avata_settings", fields); });
    } else {
        session.jlog("avata_settings", fields);
    }
}

void route(CardSession& session, const std::string& localDCIM, const std::string& dcim,
           const std::optional<IdentityRules::TreeResult>& kept, FolderFindings& found) {
    const EngineSettings& settings = session.settings();
    const std::shared_ptr<const ExifToolReading> exif = session.exif().reader();
    const std::string role = session.role();
    const IdentityRules::ClassifyResult routed = IdentityRules::classifyFiles(
        localDCIM, role, *exif, session.card(), settings.fleet ? settings.fleet() : FleetLaneMap{}, kept);
    found.laneFiles = routed.lanes;

    if (!routed.stats.split) {
        const std::string lane = routed.lanes.empty() ? role : routed.lanes.begin()->first;
        session.log("ROUTING \u25b6 " + dcim + " \u2192 single lane " + lane, "");
    } else {
        std::string lanes;
        for (const auto& [lane, count] : routed.stats.byLane) {
            if (!lanes.empty()) lanes += ", ";
            lanes += "'" + lane + "': " + std::to_string(count);
        }
        session.log("ROUTING \u25b6 " + dcim + " splits across " + std::to_string(routed.lanes.size()) +
                        " lanes: " + lanes,
                    "ok");
    }
    session.post(EngineEvent::Routing{static_cast<int>(routed.lanes.size()), false});
    JSONObject byLane;
    for (const auto& [lane, count] : routed.stats.byLane) byLane.set(lane, count);
    session.jlog("file_routing", {{"dcim", dcim},
                                  {"files", routed.stats.files},
                                  {"default_lane", routed.stats.defaultLane},
                                  {"by_lane", std::move(byLane)},
                                  {"split", routed.stats.split}});
}

// The stamped files read as their rewrites land, while the rest of the
// folder is still being written: a file told landed (by its absolute path
// below the folder) at whose path another file stands than before the
// stamping is read on one of a few threads, as it is then. These reads only
// come early: rewrittenBy takes one only where the file at its path is
// still the one read, whole, once every write has ended. They take only the
// time the writes and the card's second read leave free (the threads run
// at the lowest priority), and are given up when the writes end: what is
// left is read then, at the run's own priority.
class LandedStampReads {
public:
    static constexpr int kReaders = 2;

    LandedStampReads(std::filesystem::path root, std::string absoluteRoot,
                     const std::map<std::string, FileIdentity>& before)
        : root_(std::move(root)), prefix_(std::move(absoluteRoot) + "/"), before_(before) {
        if (before_.empty()) return;
        for (int i = 0; i < kReaders; ++i) threads_.emplace_back([this] { work(); });
    }
    ~LandedStampReads() { stop(); }
    LandedStampReads(const LandedStampReads&) = delete;
    LandedStampReads& operator=(const LandedStampReads&) = delete;

    void landed(const std::string& path) {
        if (path.size() <= prefix_.size() || path.compare(0, prefix_.size(), prefix_) != 0) return;
        std::string rel = path.substr(prefix_.size());
        if (!before_.count(rel)) return;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (closing_ || !waiting_.insert(rel).second) return;
            queue_.push_back(std::move(rel));
        }
        wake_.notify_one();
    }

    // Takes no more files, gives up the reads under way (their threads end
    // on their own, and are waited for when this goes), and hands over every
    // read taken whole, by relative path.
    std::map<std::string, StampedFile> finish() {
        std::map<std::string, StampedFile> taken;
        {
            std::lock_guard<std::mutex> guard(lock_);
            closing_ = true;
            taken = std::move(read_);
        }
        wake_.notify_all();
        return taken;
    }

private:
    void stop() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            closing_ = true;
        }
        wake_.notify_all();
        threads_.clear();  // joins
    }

    void work() {
        // This thread alone: the lowest priority a thread can take.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
        for (;;) {
            std::string rel;
            {
                std::unique_lock<std::mutex> held(lock_);
                wake_.wait(held, [this] { return !queue_.empty() || closing_; });
                if (closing_) return;
                rel = std::move(queue_.front());
                queue_.pop_front();
                waiting_.erase(rel);
            }
            // Only a file another than before is a rewrite to read.
            const FileIdentity& was = before_.at(rel);
            const std::optional<FileIdentity> now = FileIdentity::of(root_ / rel);
            if (!now || (now->inode == was.inode && now->device == was.device)) continue;
            std::optional<StampedFile> stamped = StampedFile::read(root_ / rel, [this] {
                std::lock_guard<std::mutex> guard(lock_);
                return closing_;
            });
            if (!stamped || !stamped->hash) continue;
            std::lock_guard<std::mutex> guard(lock_);
            if (!closing_) read_.insert_or_assign(std::move(rel), std::move(*stamped));
        }
    }

    const std::filesystem::path root_;
    const std::string prefix_;
    const std::map<std::string, FileIdentity>& before_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::set<std::string> waiting_;  // told and not yet taken
    std::map<std::string, StampedFile> read_;
    bool closing_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace

std::optional<Stamper> stamperFor(CardSession& session, const StampingContext& stamping) {
    const std::optional<std::string>& exiftool = session.settings().exiftool;
    if (!exiftool) return std::nullopt;
    Stamper stamper;
    stamper.exiftool = *exiftool;
    stamper.ffprobe = session.settings().ffprobe;
    stamper.exif = session.exif().reader();
    // Writes go through the run's long-lived exiftool too.
    stamper.writer = session.exif().tool();
    // The callbacks keep the session alive for as long as the stamper lives.
    std::shared_ptr<CardSession> s = session.shared_from_this();
    stamper.log = [s](const std::string& text, const std::string& tag) { s->log(text, tag); };
    stamper.event = [s](const std::string& event, const Stamper::Fields& fields) { s->jlog(event, fields); };
    stamper.sidecars = stamping.sidecars;
    stamper.phase = [s](const std::string& text) { s->post(EngineEvent::Status{text}); };
    stamper.tally = stamping.tally;
    return stamper;
}

std::string comboText(const AvataSettings::Row& row) {
    const AvataSettings::Combo& c = row.combo;
    return "EIS:" + AvataSettings::raw(c.eis) + ";FOV:" + AvataSettings::raw(c.fov) + ";" + c.resolutionText() + "@" + c.fps +
           ";srt=" + (c.subtitles ? "1" : "0") + ";n=" + std::to_string(row.clips);
}

void process(CardSession& session, const std::string& localDCIM, const std::string& dcim,
             const StampingContext& stamping, FolderFindings& found, WithheldReports* held) {
    std::optional<Stamper> stamper = stamperFor(session, stamping);
    // A file whose card structure could not be parsed (one cut short by a
    // power loss) stays as the card's bytes: nothing could prove a stamped
    // copy of it to hold the card's footage.
    if (stamper) {
        const std::string root = StampTools::absoluteFolder(localDCIM);
        for (const std::string& rel : unparsedMedia(found)) {
            session.log("STAMPS \u26a0 " + dcim + "/" + rel +
                            " is left unstamped \u2014 its structure could not be parsed, so it goes up as the "
                            "card's own bytes.",
                        "info");
            stamper->leaveAlone.insert(root + "/" + rel);
        }
    }
    // Identity's whole tree serves routing; then its identities move to the
    // folder's findings for the catalog, and the rest is let go.
    const auto settingsAndRouting = [&session, &localDCIM, &dcim, &found, held](IdentityRules::TreeResult& tree) {
        std::optional<IdentityRules::TreeResult> kept;
        identityAndSettings(session, tree, localDCIM, kept, found, held);
        if (session.settings().perFileRouting) route(session, localDCIM, dcim, kept, found);
        if (kept) found.fileIdentities = std::move(kept->identities);
    };
    if (!stamper) {
        session.log("Identity stamping skipped \u2014 exiftool not available.", "info");
        if (session.settings().perFileRouting) route(session, localDCIM, dcim, std::nullopt, found);
    } else {
        // Identity, technical, lens, copyright and mission tags: each file
        // rewritten once.
        Stamper::FolderStamps stamps;
        // Each file rewritten is read as soon as its rewrite lands, beside
        // the other files' rewrites.
        const auto rewritten = rewrittenBy(localDCIM, found, [&](const LandedHook& landed) {
            stamper->landed = landed;
            stamps = stamper->stampFolder(localDCIM, session.settings().creatorTag, currentYear(), stamping.mission,
                                          settingsAndRouting);
            stamper->landed = {};
        });
        for (const auto& [rel, now] : rewritten) found.rewrittenByStamping.insert_or_assign(rel, now);
        if (const std::string text = stamps.lens.text(); !text.empty())
            session.post(EngineEvent::Lens{text, stamps.lens.adapterSeen});
        if (stamps.stampsComplete && stamping.mission) found.missionEmbedded = true;
    }

    SessionClockCheck::run(session, localDCIM, std::chrono::system_clock::now(), TimeZone::current(),
                           stamping.shootDates, held);
    // The run's reader keeps its reads, with what the stamps wrote, for the
    // new serials and the catalog; the upload lets them go.
}

std::map<std::string, StampedFile> rewrittenBy(const std::string& localDCIM, const FolderFindings& found,
                                               const std::function<void(const LandedHook& landed)>& write) {
    const std::filesystem::path root(localDCIM);
    std::map<std::string, FileIdentity> before;
    for (const auto& [rel, content] : found.cardContent)
        if (auto now = FileIdentity::of(root / rel)) before.emplace(rel, *now);
    LandedStampReads early(root, StampTools::absoluteFolder(localDCIM), before);
    write([&early](const std::string& path) { early.landed(path); });
    std::map<std::string, StampedFile> taken = early.finish();

    std::vector<std::pair<std::string, FileIdentity>> changed;
    for (const auto& [rel, was] : before) {
        const std::optional<FileIdentity> now = FileIdentity::of(root / rel);
        if (now && (now->inode != was.inode || now->device != was.device)) changed.emplace_back(rel, *now);
    }
    // A read taken as the file landed stands while the file at its path is
    // still the one it read, whole. Every other is read now, as the stamp
    // left it (the page cache still holds it), a few side by side.
    std::vector<StampedFile> read(changed.size());
    std::vector<std::size_t> again;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const auto landed = taken.find(changed[i].first);
        if (landed != taken.end() && landed->second.hash && landed->second.file == changed[i].second)
            read[i] = std::move(landed->second);
        else
            again.push_back(i);
    }
    SideBySide::each(again.size(), 4, [&](std::size_t k) {
        const std::size_t i = again[k];
        std::optional<StampedFile> stamped = StampedFile::read(root / changed[i].first);
        read[i] = stamped ? std::move(*stamped) : StampedFile{changed[i].second, std::nullopt, {}};
    });
    std::map<std::string, StampedFile> rewritten;
    for (std::size_t i = 0; i < changed.size(); ++i) rewritten.emplace(changed[i].first, std::move(read[i]));
    return rewritten;
}

std::map<std::string, StampedFile> rewrittenBy(const std::string& localDCIM, const FolderFindings& found,
                                               const std::function<void()>& write) {
    return rewrittenBy(localDCIM, found, [&write](const LandedHook&) { write(); });
}

std::set<std::string> unparsedMedia(const FolderFindings& found) {
    std::set<std::string> out;
    for (const auto& [rel, content] : found.cardContent)
        if (ProvenContent::mediaApart(rel) && !content.media.known()) out.insert(rel);
    return out;
}

std::string stampedMarker(const std::string& dcim) { return "." + dcim + ".stamped"; }

void processOnce(CardSession& session, const std::string& staging, const std::string& localDCIM,
                 const std::string& dcim, const StampingContext& stamping, FolderFindings& found,
                 WithheldReports* held) {
    const std::filesystem::path marker = std::filesystem::path(staging) / stampedMarker(dcim);
    std::error_code ec;
    if (std::filesystem::exists(marker, ec)) return;
    process(session, localDCIM, dcim, stamping, found, held);
    // A copy whose stamps did not all land is stamped again by a later run
    // that takes it up.
    if (stamping.tally->countBelow(std::filesystem::absolute(localDCIM, ec).lexically_normal().string()) !=
        0)
        return;
    if (!SafeWrite::atomic("", marker))
        session.log("Warning: could not note the stamping of " + dcim + "/ in " + staging, "info");
}

void forgetStamped(const std::string& staging, const std::string& dcim) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(staging) / stampedMarker(dcim), ec);
}

}  // namespace ferrow::VerifiedCopy
