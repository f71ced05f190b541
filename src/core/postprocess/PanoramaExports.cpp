// Full-resolution exports of one panorama set in one projection, run through
// the same queue and memory budget as the previews, after them.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/ASCII.hpp"
#include "postprocess/PanoramaQueue.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

bool knownFormat(std::string_view format) { return format == "dng" || format == "tiff"; }

std::string extensionOf(const std::string& format) { return format == "tiff" ? "tif" : format; }

// Minutes are not turned into hours: 125.7 gives "2:05" and 3725 gives "62:05". A negative time
// gives "0:00".
std::string elapsedText(double seconds) {
    const long long whole = static_cast<long long>(std::max(seconds, 0.0));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::vector<std::string> PanoramaQueue::exportFormats(std::string_view preference) {
    // The value names an output file and a working folder that is removed
    // with its contents, so only the known formats pass.
    if (preference == "both") return {"dng", "tiff"};
    if (preference == "tiff") return {"tiff"};
    // Any other preference, the empty string included, falls back to DNG.
    return {"dng"};
}

// Queues one job for each known format that has no live job yet and returns how many were added; 0
// also stands for a refused request or a queue that is quitting.
int PanoramaQueue::requestExport(const std::string& setPath, const std::string& projection,
                                 const std::vector<std::string>& formats, const fs::path& root) {
    const fs::path folder(setPath);
    const std::string name = folder.filename().string();
    // The set name, projection and format become names inside the export
    // folder; anything but a set and a projection this queue renders is
    // turned away.
    const bool knownProjection = projection == PanoVolo::stereographic ||
                                 std::find(PanoVolo::standardProjections.begin(), PanoVolo::standardProjections.end(),
                                           projection) != PanoVolo::standardProjections.end();
    if (!PanoVolo::isPanFolderName(name) || !knownProjection) return 0;

    Lock lk(lock_);
    if (quitting_) return 0;
    const int tiles = tileCount(folder);
    const long long bytes = inputBytes(folder);
    int queued = 0;
    std::vector<std::string> asked;
    for (const auto& format : formats) {
        if (!knownFormat(format)) continue;
        asked.push_back(ASCII::uppercased(format));
        const std::string id = setPath + "|" + projection + "|" + format;
        // Queued, rendering and done jobs all count as live, so a finished export is not queued
        // again; only a failed one can be asked for anew.
        const bool live = std::any_of(exports_.begin(), exports_.end(), [&](const ExportJob& e) {
            return e.id == id && e.phase != ExportPhase::failed;
        });
        if (live) continue;
        // The failed job goes before its successor is added, which keeps ids unique: the worker
        // finds its job by id and would otherwise update both.
        std::erase_if(exports_, [&](const ExportJob& e) { return e.id == id; });
        ExportJob job;
        job.id = id;
        job.folder = folder;
        job.projection = projection;
        job.format = format;
        job.root = root;
        job.tiles = tiles;
        job.need = fullNeed(limits, bytes);
        exports_.push_back(std::move(job));
        ++queued;
    }
    ensureStarted();
    wake();
    if (queued > 0) {
        std::string joined;
        for (const auto& f : asked) joined += (joined.empty() ? "" : " + ") + f;
        say("PANORAMA ▶ " + name + " " + projection + ": full-resolution render queued (" + joined + ")");
    }
    changed();
    deliver(lk);
    return queued;
}

// Deals with the first queued export only: it is failed, left waiting or started. It takes no lock
// itself, yet exports_ and booking_ are shared with the workers, so the caller must hold lock_. It
// returns 0 after changing a job, 3 when none is queued and 5 when admit refuses.
double PanoramaQueue::exportTurn(const std::string& bin, long long budget) {
    auto it = std::find_if(exports_.begin(), exports_.end(),
                           [](const ExportJob& e) { return e.phase == ExportPhase::queued; });
    if (it == exports_.end()) return 3;
    // A job larger than the whole budget could not fit even with nothing else running, and leaving
    // it queued would block those behind it.
    if (it->need > budget) {
        it->phase = ExportPhase::failed;
        it->detail = "needs more memory than this computer's render budget";
        changed();
        return 0;
    }
    if (!admit(limits, probes, booking_, it->need, budget, now())) return 5;
    // Booked before the worker starts, so the next turn already counts this render; runExportWith
    // gives back the same amounts.
    booking_.reserved += it->need;
    booking_.running += 1;
    it->phase = ExportPhase::rendering;
    it->startedAt = now();
    const auto seconds = previewSeconds_.find(it->folder.string());
    const double base = baseSeconds(it->tiles);
    // Three times the set's preview time, or 120 s when none is known, raised to at least 90 and
    // then held to `base`: a 50 s preview gives 150 and a 20 s one gives 90, if `base` is no
    // lower.
    it->expected = std::min(std::max(seconds == previewSeconds_.end() ? 120.0 : 3 * seconds->second, 90.0), base);
    // booking_.running already includes this job. The limit is capped at 10800 seconds, three
    // hours.
    it->limit = std::min(concurrencyFactor(booking_.running) * swapFactor(limits, probes) * base * 2, 10800.0);
    // The worker gets a copy, because exports_ may grow or lose entries during the render and a
    // reference into it would then dangle.
    ExportJob job = *it;
    startWorker([this, job = std::move(job), bin](std::shared_ptr<ChildHandle> handle) mutable {
        runExportWith(std::move(job), std::move(bin), std::move(handle));
    },
                "panorama-export");
    changed();
    return 0;
}

// Runs on a worker thread and renders without holding lock_, taking it only to store progress and
// to settle the job at the end.
void PanoramaQueue::runExportWith(ExportJob job, std::string bin, std::shared_ptr<ChildHandle> handle) {
    const std::string name = job.folder.filename().string();
    const fs::path setFolder = job.root / name;
    // The working folder lies beside the target so that the rename stays within one folder tree,
    // and its name holds projection and format so that exports of one set do not mix.
    const fs::path work = setFolder / (".render-" + job.projection + "-" + job.format);
    const fs::path target = setFolder / (name + "-" + job.projection + "." + extensionOf(job.format));
    std::error_code ec;
    // Files left by an interrupted run must go first, or the render could report one of them as
    // its output.
    fs::remove_all(work, ec);

    const std::string id = job.id;
    const auto result = PanoVolo::render(
        bin, job.folder, work, job.projection, job.format, {}, job.tiles, job.limit,
        [this, id](double fraction, std::string stage) {
            // Progress arrives during the run, while exportStates may be reading the same fields.
            std::lock_guard guard(lock_);
            for (auto& e : exports_)
                if (e.id == id) {
                    e.fraction = fraction;
                    e.stage = std::move(stage);
                }
        },
        handle);

    bool ok = false;
    std::string detail = result ? result->output : result.error().message;
    if (result) {
        // One rename puts the new file in place of an older one: at no
        // moment is there no export at all.
        if (::rename(result->output.c_str(), target.c_str()) == 0) {
            ok = true;
            detail = target.string();
        } else {
            detail = std::string("could not save into the export folder: ") + std::strerror(errno);
        }
    }
    // Done while the job still counts as rendering: requestExport refuses the same id until then,
    // so this cannot delete the folder of a repeated export.
    fs::remove_all(work, ec);

    Lock lk(lock_);
    // quitting_ is read under the lock. An interrupted job is not logged as a failure but still
    // ends in the failed phase.
    const bool interrupted = !ok && ((!result && result.error().code == PanoVolo::stoppedCode) || quitting_);
    const std::string format = ASCII::uppercased(job.format);
    if (ok)
        say("PANORAMA ▶ " + name + " " + job.projection + " " + format + ": exported in " +
            std::to_string(static_cast<long long>(std::floor(result->seconds))) + " s → " + detail);
    else if (!interrupted)
        say("PANORAMA ▶ " + name + " " + job.projection + " " + format + ": FAILED — " + detail);
    // Given back on success and failure alike; otherwise the memory would stay booked and admit
    // would count it against later renders.
    booking_.reserved -= job.need;
    booking_.running -= 1;
    // The job is looked up again by id, as its place in the vector may have changed during the
    // render.
    for (auto& e : exports_)
        if (e.id == id) {
            e.phase = ok ? ExportPhase::done : ExportPhase::failed;
            e.detail = interrupted ? "stopped when the application quit" : detail;
        }
    // Comes after the booking is returned, so the woken queue sees the freed memory.
    wake();
    changed();
    deliver(lk);
}

// Builds a snapshot under the lock, with one `now` for all jobs so their elapsed times agree.
std::vector<PanoramaQueue::ExportState> PanoramaQueue::exportStates() const {
    std::lock_guard guard(lock_);
    const auto at = now();
    std::vector<ExportState> out;
    int queuedSoFar = 0;
    for (const auto& e : exports_) {
        ExportState s;
        s.id = e.id;
        s.set = e.folder.filename().string();
        s.projection = e.projection;
        s.format = e.format;
        s.phase = e.phase;
        // Positions count queued jobs only, from 1, whatever finished or running jobs stand before
        // them.
        if (e.phase == ExportPhase::queued) s.position = ++queuedSoFar;
        const double elapsed = e.startedAt ? std::chrono::duration<double>(at - *e.startedAt).count() : 0.0;
        switch (e.phase) {
            case ExportPhase::done: s.progress = 1; break;
            case ExportPhase::rendering:
                // A fraction reported by the program wins over the estimate. Until one comes, 50 s
                // of an expected 200 show as 0.25, and the estimate stops at 0.95 so that a slow
                // render does not look finished. An expected time of 1 or less is not used as a
                // divisor.
                if (e.fraction)
                    s.progress = *e.fraction;
                else
                    s.progress = std::min(e.expected > 1 ? elapsed / e.expected : elapsed, 0.95);
                break;
            default: s.progress = 0;
        }
        if (e.phase == ExportPhase::rendering)
            s.detail = (e.stage.empty() ? std::string("Starting PanoVolo") : e.stage) + " · " + elapsedText(elapsed) +
                       " elapsed";
        else
            s.detail = e.detail;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace ferrow
