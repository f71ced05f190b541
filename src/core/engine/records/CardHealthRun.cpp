#include "engine/records/CardHealthRun.hpp"

#include <limits>

#include "engine/records/CardSession.hpp"
#include "foundation/ThreadName.hpp"

namespace ferrow {

void CardHealthRun::beginHardware(const std::string& mount, const DiskutilReading* diskutil,
                                  std::shared_ptr<const CardReaderReports> reports) {
    std::lock_guard<std::mutex> guard(lock);
    if (hwStarted) return;
    hwStarted = true;
    if (!diskutil || !reports) return;
    auto done = std::make_shared<std::promise<void>>();
    hwDone_ = done->get_future().share();
    hwThread_ = std::jthread([this, mount, diskutil, reports = std::move(reports), done] {
        setCurrentThreadName("card-hardware");
        std::optional<CardHardwareInfo> facts = CardHardware::read(mount, *diskutil, *reports);
        {
            std::lock_guard<std::mutex> held(lock);
            hw = std::move(facts);
        }
        done->set_value();
    });
}

std::optional<CardHardwareInfo> CardHealthRun::hardware(double timeoutSec) {
    std::shared_future<void> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        done = hwDone_;
    }
    if (done.valid() && done.wait_for(std::chrono::duration<double>(timeoutSec)) != std::future_status::ready)
        return std::nullopt;
    std::lock_guard<std::mutex> guard(lock);
    return hw;
}

void CardHealthRun::setCounts(const CardInventory& inv) {
    std::lock_guard<std::mutex> guard(lock);
    videos = inv.videos.files;
    photos = inv.photos.files + inv.panoTiles.files + inv.hyperlapse.files;
    other = inv.srt.files + inv.other.files;
    const std::uint64_t total = inv.totalBytes();
    constexpr auto cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    bytes = static_cast<std::int64_t>(total > cap ? cap : total);
    counted = true;
}

void CardHealthRun::notePass(std::optional<bool> clean, std::optional<double> mbps) {
    std::lock_guard<std::mutex> guard(lock);
    if (clean) p2Clean = *clean && p2Clean.value_or(true);
    if (mbps) p1Mbps = *mbps;
}

void CardHealthRun::finish(const CardSession& session, const std::string&, int, std::optional<int>) {
    // Without a card-health database there is nothing to record into; the
    // database writer (card row and session row) is not built yet, so a run
    // records its health only in "card-health.json" for now.
    if (!session.settings.cardDB) return;
}

}  // namespace ferrow
