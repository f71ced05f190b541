#pragma once
// The per-run card-health recorder: what a run learns about its card
// (hardware facts read in the background, file counts, PASS 1 speed, PASS 2
// result) and when it started; when the run ends it becomes the card's row
// and one session row of the card-health database. The fields are read and
// written only under `lock`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cards/CardHardware.hpp"
#include "cards/CardInventory.hpp"
#include "platform/DiskFacts.hpp"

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
    // How long the recording waits for the hardware facts before it records
    // without them.
    std::chrono::milliseconds hardwareWait{20000};

    // Starts the hardware read of the card behind the mount, once per run,
    // on a thread of its own; returns at once. Without a reader the run has
    // no hardware facts.
    void beginHardware(const std::string& mount, std::shared_ptr<const DiskFactsReading> disks,
                       CardHardwareRead read);

    // The same with the card hardware reader over `readers`. `disks`
    // must outlive the read.
    void beginHardware(const std::string& mount, const DiskFactsReading* disks,
                       std::shared_ptr<const CardReaders> readers = CardReaders::system());

    // The hardware facts, when read by now.
    std::optional<CardHardwareInfo> hardware();
    // The hardware facts, waiting at most `timeoutSec` for a read still
    // running; none when it has not finished by then, found nothing or was
    // never started.
    std::optional<CardHardwareInfo> hardware(double timeoutSec);

    // Stores the run's file counts from the inventory.
    void setCounts(const CardInventory& inventory);

    // Notes one pass result: a PASS 2 mismatch stays for the rest of the run;
    // a given speed replaces the stored one.
    void notePass(std::optional<bool> p2Clean, std::optional<double> p1Mbps);

    // Records the run (the card's row, and the session row once the run has
    // counted its files) in the card-health database of the session's
    // settings, on the database's recording queue after waiting at most
    // `hardwareWait` for the hardware facts. Without a database it does
    // nothing. Returns at once; a database error becomes one log line.
    void finish(CardSession& session, const std::string& outcome, int failures, std::optional<int> elapsedSec);

private:
    // Shared with the reading thread, which may outlive the run.
    struct HardwareRead;
    std::shared_ptr<HardwareRead> read_;
};

}  // namespace ferrow
