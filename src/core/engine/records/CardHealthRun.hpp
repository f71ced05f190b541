#pragma once
// The per-run card-health recorder: what a run learns about its card (file
// counts, PASS 1 speed, PASS 2 result) and when it started. The fields are
// read and written only under `lock`.

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cards/CardHardware.hpp"
#include "cards/CardInventory.hpp"
#include "cards/DiskutilReading.hpp"

namespace ferrow {

class CardSession;

class CardHealthRun {
public:
    std::mutex lock;
    std::string started;  // UTC stamp of the run's start, "…Z"
    std::chrono::system_clock::time_point startedAt = std::chrono::system_clock::now();
    bool hwStarted = false;
    std::optional<CardHardwareInfo> hw;  // the card's hardware facts once read
    int videos = 0;
    int photos = 0;  // photos, panorama tiles and hyper-lapse frames
    int other = 0;   // subtitle tracks and other files
    std::int64_t bytes = 0;
    std::optional<double> p1Mbps;
    std::optional<bool> p2Clean;
    bool counted = false;

    CardHealthRun() = default;
    CardHealthRun(const CardHealthRun&) = delete;
    CardHealthRun& operator=(const CardHealthRun&) = delete;

    // Starts the read of the card's hardware facts in the background, once
    // per run; returns at once. `diskutil` must outlive the read (the
    // session's settings hold it; the read is joined when this goes).
    void beginHardware(const std::string& mount, const DiskutilReading* diskutil,
                       std::shared_ptr<const CardReaderReports> reports = CardReaderReports::system());

    // The hardware facts, waiting at most `timeoutSec` for a read still
    // running; none when it has not finished by then, found nothing or was
    // never started.
    std::optional<CardHardwareInfo> hardware(double timeoutSec);

    // Stores the run's file counts from the inventory.
    void setCounts(const CardInventory& inventory);

    // Notes one pass result: a PASS 2 mismatch stays for the rest of the run;
    // a given speed replaces the stored one.
    void notePass(std::optional<bool> p2Clean, std::optional<double> p1Mbps);

    // Records the run in the card-health database of the session's settings;
    // without a database it does nothing. Returns at once.
    void finish(const CardSession& session, const std::string& outcome, int failures,
                std::optional<int> elapsedSec);

private:
    std::shared_future<void> hwDone_;
    std::jthread hwThread_;  // last: joined before the fields it writes go
};

}  // namespace ferrow
