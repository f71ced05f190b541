/*
 * Turns a scan of the folder into one background download and gives the run a single point to wait
 * for it. start() scans, then returns null, a refused object that already holds its outcome, or an
 * object with two threads running. The downloader thread runs CloudFiles::materialize and feeds a
 * tracker; the ticker thread samples that tracker and posts progress events. Both share the cancel
 * flag and a finished flag, and the entered count makes join() wait until the outcome is stored.
 */
#include "engine/discovery/CloudDownload.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>

#include "engine/records/CardSession.hpp"
#include "engine/shared/RunningFlag.hpp"
#include "engine/records/EngineEvent.hpp"

namespace ferrow {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Steady time, so a change of the system clock during a long download cannot bend the rate or the
// elapsed time.
double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

std::string count(std::size_t n) { return std::to_string(n); }

}  // namespace

// The cancel comes first, or the join would last as long as the download itself. The downloader is
// joined before the ticker because it calls request_stop() on ticker_ near its end. A refused
// download has no threads, so both joins are skipped.
CloudDownload::~CloudDownload() {
    cancel->cancel();
    if (downloader_.joinable()) downloader_.join();
    ticker_.request_stop();
    if (ticker_.joinable()) ticker_.join();
}

void CloudDownload::enter() {
    std::lock_guard guard(groupLock_);
    ++entered_;
}

void CloudDownload::leave() {
    std::lock_guard guard(groupLock_);
    --entered_;
    groupDone_.notify_all();
}

// Waits for the entered count to fall to zero, which is at once for a refused download. The
// outcome is read without the lock because the downloader writes it before leave() and does not
// touch it afterwards.
std::optional<std::string> CloudDownload::join() {
    {
        std::unique_lock lock(groupLock_);
        groupDone_.wait(lock, [&] { return entered_ == 0; });
    }
    if (!outcome || outcome->failed.empty()) return std::nullopt;
    if (reason) return reason;
    return "Could not download " + count(outcome->failed.size()) +
           " file(s) from the cloud drive — check your internet connection and that you are signed in to it, then open "
           "the folder again.";
}

std::shared_ptr<CloudDownload> CloudDownload::start(const std::shared_ptr<CardSession>& session,
                                                    const std::string& folder) {
    return start(session, folder, Environment{});
}

std::shared_ptr<CloudDownload> CloudDownload::start(const std::shared_ptr<CardSession>& session,
                                                    const std::string& folder, const Environment& environment) {
    const auto service = environment.service ? environment.service : CloudFileService::system();
    const CloudFiles::Report report = CloudFiles::scan(folder, std::nullopt, std::nullopt, *service);
    const std::uint64_t stubBytes = report.stubBytes();
    session->jlog("folder_cloud_scan", {{"files", report.files},
                                        {"stubs", report.stubs.size()},
                                        {"stub_bytes", stubBytes},
                                        {"icloud", report.isICloudManaged},
                                        {"free_bytes", report.freeBytes}});
    if (!report.hasStubs()) return nullptr;

    const std::size_t n = report.stubs.size();
    session->log("CLOUD ▶ " + count(n) + " of " + std::to_string(report.files) + " file(s) (" +
                     CloudFiles::gb(stubBytes) +
                     ") are stored only in the cloud drive — downloading them before the offload; this can take a while.",
                 "info");

    auto download = std::make_shared<CloudDownload>();
    // A refusal lists each stub as failed, so join() takes its failure path and returns the reason
    // set here. Neither enter() nor a thread start has happened, so nothing has to be waited for.
    if (const std::uint64_t shortfall = report.shortfall(); shortfall > 0) {
        const std::string need = CloudFiles::gb(shortfall);
        CloudFiles::Outcome refused;
        for (const auto& stub : report.stubs) refused.failed.push_back(stub.path);
        download->outcome = std::move(refused);
        download->reason = "Not enough free space on this computer to download the cloud files — free at least " + need +
                           " more, then open the folder again.";
        session->log("CLOUD ✗ Not enough free space on this computer to download them — free at least " + need + " more.",
                     "fail");
        return download;
    }

    CloudFiles::allowMaterialization(*service);
    // Counted before the downloader exists; otherwise a join() right after start() could see zero
    // and let the copy passes begin too early.
    download->enter();
    // Holds the shared cancel flag, not the download. If the session was already cancelled the
    // callback runs right here, the workers return without fetching, and the outcome names all
    // stubs as failed.
    download->stopOnCancel_.emplace(session->stopToken(), [cancel = download->cancel] { cancel->cancel(); });
    auto tracker = std::make_shared<CloudFiles::Tracker>();
    session->post(EngineEvent::Status{"Downloading " + count(n) + " file(s) (" + CloudFiles::gb(stubBytes) +
                                      ") from the cloud drive before the offload — this can take a while…"});
    session->post(EngineEvent::CloudDownload{0, static_cast<int>(n), 0, 0, stubBytes, std::nullopt, std::nullopt});
    auto finished = std::make_shared<RunningFlag>();
    const auto startTime = SteadyClock::now();
    const auto tick = std::chrono::duration<double>(environment.tickSeconds);

    // The ticker: one progress event a second until the download ends.
    CloudDownload* self = download.get();
    // Stored before the downloader starts, since that thread reaches for ticker_ when it is done.
    download->ticker_ = std::jthread([session, self, tracker, finished, startTime, tick, n,
                                      stubBytes](std::stop_token stop) {
        std::mutex waitLock;
        std::condition_variable_any wake;
        while (!finished->get()) {
            if (self->cancel->isCancelled()) return;
            {
                std::unique_lock<std::mutex> waiting(waitLock);
                // Nothing notifies this condition and its predicate stays false, so the wait ends
                // after one tick or as soon as a stop is requested.
                wake.wait_for(waiting, stop, tick, [] { return false; });
                if (stop.stop_requested()) return;
            }
            if (finished->get()) return;  // the closing event is the downloader's
            const auto s = tracker->snapshot(secondsSince(startTime));
            session->post(EngineEvent::CloudDownload{s.done, static_cast<int>(n), s.active, s.bytes, stubBytes,
                                                     s.bytesPerSecond, s.etaSeconds});
        }
    });

    // The downloader.
    CloudFiles::Fetch fetch = environment.fetch ? environment.fetch : CloudFiles::systemFetcher(service);
    download->downloader_ = std::jthread([session, self, tracker, finished, fetch = std::move(fetch), service,
                                          stubs = report.stubs, n, stubBytes] {
        CloudFiles::Outcome outcome =
            CloudFiles::materialize(stubs, 4, self->cancel, fetch, tracker, [](const CloudFiles::Progress&) {},
                                    service);
        // The flag ends the ticker's loop and the stop request cuts short a wait in progress, so
        // the destructor need not sit out a tick.
        finished->set(true);
        self->ticker_.request_stop();
        const long long seconds = static_cast<long long>(outcome.seconds);
        if (!outcome.failed.empty()) {
            session->log("CLOUD ✗ " + count(outcome.failed.size()) + " file(s) could not be downloaded, e.g. " +
                             std::filesystem::path(outcome.failed.front()).filename().string() + ".",
                         "fail");
        } else {
            session->log("CLOUD ✓ all " + std::to_string(outcome.downloaded) + " file(s) are on this computer (" +
                             std::to_string(seconds) + " s).",
                         "ok");
            session->post(EngineEvent::CloudDownload{static_cast<int>(n), static_cast<int>(n), 0, stubBytes, stubBytes,
                                                     std::nullopt, 0});
        }
        session->jlog("cloud_download", {{"files", outcome.downloaded},
                                         {"failed", outcome.failed.size()},
                                         {"bytes", stubBytes},
                                         {"seconds", seconds},
                                         {"retries", outcome.retries}});
        // Moved only after the log lines above have used it, and before leave(), whose lock makes
        // the stored value visible to the thread in join().
        self->outcome = std::move(outcome);
        self->leave();
    });

    return download;
}

}  // namespace ferrow
