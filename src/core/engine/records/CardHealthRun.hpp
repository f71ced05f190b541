#pragma once
// The per-run card-health recorder: what a run learns about its card (file
// counts, PASS 1 speed, PASS 2 result) and when it started. The fields are
// read and written only under `lock`.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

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
    int videos = 0;
    int photos = 0;  // photos, panorama tiles and hyper-lapse frames
    int other = 0;   // subtitle tracks and other files
    std::int64_t bytes = 0;
    std::optional<double> p1Mbps;
    std::optional<bool> p2Clean;
    bool counted = false;

    // Marks the hardware read of the card as started, once per run. The read
    // itself belongs to the card hardware reader and is not done here.
    void beginHardware(const std::string& mount, const DiskutilReading* diskutil);

    // Stores the run's file counts from the inventory.
    void setCounts(const CardInventory& inventory);

    // Notes one pass result: a PASS 2 mismatch stays for the rest of the run;
    // a given speed replaces the stored one.
    void notePass(std::optional<bool> p2Clean, std::optional<double> p1Mbps);

    // Records the run in the card-health database of the session's settings;
    // without a database it does nothing. Returns at once.
    void finish(const CardSession& session, const std::string& outcome, int failures,
                std::optional<int> elapsedSec);
};

}  // namespace ferrow
