/*
 * Gathers one run's facts about its card and hands them to the card-health database at the end.
 * beginHardware has the slow hardware read done on another thread, which delivers through a shared
 * HardwareRead box. setCounts and notePass fill the plain fields under `lock` meanwhile. finish
 * copies everything and queues a job that waits for the box and then writes the rows, so whatever
 * is noted after that copy does not reach the record.
 */
#include "engine/records/CardHealthRun.hpp"

#include <condition_variable>
#include <limits>

#include "cards/CardTypeClassifier.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "engine/records/CardSession.hpp"
#include "foundation/BoundedCall.hpp"
#include "foundation/Clock.hpp"

namespace ferrow {

// A box that is filled once and can be read many times. It has its own mutex, so waiting on it
// does not hold the run's `lock`, and shared ownership keeps it alive for whichever of the reader
// and the run ends last.
struct CardHealthRun::HardwareRead {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::optional<CardHardwareInfo> hw;

    void set(std::optional<CardHardwareInfo> facts) {
        std::lock_guard guard(lock);
        hw = std::move(facts);
        finished = true;
        done.notify_all();
    }
    // The facts once read, waiting at most `wait` for them.
    std::optional<CardHardwareInfo> await(std::chrono::milliseconds wait) {
        std::unique_lock guard(lock);
        // The condition makes the wait return at once when the facts are already in, and go on
        // waiting after a wake-up without a result.
        done.wait_for(guard, wait, [this] { return finished; });
        // None can mean that the read is still running or that it found nothing; the caller cannot
        // tell which.
        return finished ? hw : std::nullopt;
    }
};

void CardHealthRun::beginHardware(const std::string& mount, std::shared_ptr<const DiskFactsReading> disks,
                                  CardHardwareRead read) {
    std::shared_ptr<HardwareRead> box;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Checked and set under one lock, so of two calls at the same moment only one starts a
        // read. The flag is never cleared, so a call without a reader also uses up the run's one
        // start.
        if (hwStarted) return;
        hwStarted = true;
        box = read_ = std::make_shared<HardwareRead>();
    }
    if (!read) {
        // Filled at once with no facts, so that a later wait returns immediately and does not sit
        // out its timeout.
        box->set(std::nullopt);
        return;
    }
    // The reader asks system tools that may hang on a stalled card; its
    // thread is left to finish alone (a wait of 0 s), and the recording
    // takes its facts only when they come in time.
    (void)BoundedCall::runFor(0, "card-hw", "", [box, mount, disks, read] {
        std::optional<CardHardwareInfo> facts;
        // A reader that throws counts as one that found nothing. The exception stops here so that
        // the box is still set below; otherwise those waiting would stay until their time ran out.
        try {
            facts = read(mount, disks.get());
        } catch (...) {
        }
        box->set(std::move(facts));
    });
}

void CardHealthRun::beginHardware(const std::string& mount, const DiskFactsReading* disks,
                                  std::shared_ptr<const CardReaders> readers) {
    // Not owned: the caller keeps the reading alive while the read runs.
    std::shared_ptr<const DiskFactsReading> borrowed(std::shared_ptr<const DiskFactsReading>(), disks);
    // Without disk facts or readers there is no reader to build, and the null takes the path that
    // sets the box to no facts.
    beginHardware(mount, std::move(borrowed), disks && readers ? CardHardware::reader(std::move(readers)) : nullptr);
}

std::optional<CardHardwareInfo> CardHealthRun::hardware(double timeoutSec) {
    // Only the pointer is fetched under `lock`; the wait happens outside it, so setCounts,
    // notePass and finish are not held up for the length of the timeout.
    std::shared_ptr<HardwareRead> box;
    {
        std::lock_guard<std::mutex> guard(lock);
        box = read_;
    }
    // Cut to whole milliseconds: 1.5 s waits 1500 ms, and anything under 0.001 s only looks
    // whether the facts are there.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeoutSec));
    return box ? box->await(wait) : std::nullopt;
}

std::optional<CardHardwareInfo> CardHealthRun::hardware() {
    std::shared_ptr<HardwareRead> box;
    {
        std::lock_guard<std::mutex> guard(lock);
        box = read_;
    }
    return box ? box->await(std::chrono::milliseconds(0)) : std::nullopt;
}

void CardHealthRun::setCounts(const CardInventory& inv) {
    std::lock_guard<std::mutex> guard(lock);
    videos = inv.videos.files;
    photos = inv.photos.files + inv.panoTiles.files + inv.hyperlapse.files;
    other = inv.srt.files + inv.other.files;
    const std::uint64_t total = inv.totalBytes();
    // The total is unsigned and the field signed, so a total above the largest signed value is
    // held at that value and cannot turn negative.
    constexpr auto cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    bytes = static_cast<std::int64_t>(total > cap ? cap : total);
    counted = true;
}

void CardHealthRun::notePass(std::optional<bool> clean, std::optional<double> mbps) {
    std::lock_guard<std::mutex> guard(lock);
    // An unset result counts as clean here, so the first value is taken as it is and one false
    // then sticks: true, false, true ends as false. Without a value the stored result stays as it
    // was.
    if (clean) p2Clean = *clean && p2Clean.value_or(true);
    if (mbps) p1Mbps = *mbps;
}

void CardHealthRun::finish(CardSession& session, const std::string& outcome, int failures,
                           std::optional<int> elapsedSec) {
    const std::shared_ptr<CardHealthDB> db = session.settings().cardDB;
    if (!db) return;

    CardIngest ingest;
    std::chrono::system_clock::time_point startTime;
    std::shared_ptr<HardwareRead> box;
    bool haveCounts = false;
    {
        // Everything is copied in one hold of the lock, so the record shows a single moment and
        // the queued job does not need this object any more.
        std::lock_guard<std::mutex> guard(lock);
        ingest.started = started.empty() ? Clock::system().utcISOZ() : started;
        startTime = startedAt;
        ingest.videos = videos;
        ingest.photos = photos;
        ingest.other = other;
        ingest.bytes = bytes;
        ingest.pass1Mbps = p1Mbps;
        ingest.pass2Clean = p2Clean;
        haveCounts = counted;
        box = read_;
    }
    ingest.outcome = outcome;
    ingest.failures = failures;
    ingest.label = session.card();
    ingest.droneUnit = session.medium().shortcode();
    const bool folderCard = session.isFolderCard();
    const CardMediaProbe probe = session.medium().probe();
    const std::string lane = session.role();
    const std::string model = session.medium().model();
    const std::chrono::milliseconds wait = hardwareWait;
    // The job keeps the session alive, since it may still have to log an error after the run is
    // over. The session must already be owned by a shared_ptr, or shared_from_this throws.
    std::shared_ptr<CardSession> owner = session.shared_from_this();

    db->later([db, owner, box, ingest, startTime, haveCounts, folderCard, probe, lane, model, wait,
               elapsedSec]() mutable {
        const std::optional<CardHardwareInfo> hw = box ? box->await(wait) : std::nullopt;
        const std::string now = Clock::system().utcISOZ();
        const std::string kind =
            folderCard ? "folder"
                       : CardTypeClassifier::classify(probe, ingest.label, lane, model, ingest.droneUnit).type;
        // Decimal gigabytes: a size of 64 becomes 64,000,000,000 bytes. An unknown size is stored
        // as 0.
        const std::int64_t capacity = probe.sizeGB ? static_cast<std::int64_t>(*probe.sizeGB * 1e9) : 0;
        ingest.ended = now;
        // A given time is used as it is. Otherwise the seconds run from `startedAt` to this point
        // in the job, with the wait for the hardware facts included.
        ingest.elapsedSec = elapsedSec ? *elapsedSec
                                       : static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                                              std::chrono::system_clock::now() - startTime)
                                                              .count());
        // Without hardware facts the probe's protocol stands in, then its reader name, then an
        // empty text.
        ingest.reader = hw ? "built-in SD reader" : probe.proto.value_or(probe.reader.value_or(""));
        if (hw) {
            ingest.busMode = hw->busMode;
            ingest.smart = hw->smart;
        }
        try {
            // The card and its session are written together, so two runs
            // recording at once can neither make two rows of one card nor
            // lose a session.
            db->sql().transaction([&] {
                // The card's row comes first, since the session row needs its id. It is written
                // even when the run ended before counting its files.
                const std::int64_t card = db->upsertCard(hw, ingest.label, probe.uuid, capacity, kind, now, false);
                if (haveCounts) db->record(ingest, card);
            });
        } catch (const SQLiteError& error) {
            owner->log("Card Health database: " + error.description(), "info");
        } catch (const std::exception& error) {
            owner->log(std::string("Card Health database: ") + error.what(), "info");
        }
    });
}

}  // namespace ferrow
