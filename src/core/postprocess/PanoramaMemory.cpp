// The memory budget of the panorama queue: the probes of this machine's
// state, the need of one render, the admission test and the load factors
// that stretch time limits.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "foundation/SafeWrite.hpp"
#include "postprocess/PanoramaQueue.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

// The kB figures of /proc/meminfo by name; none when unreadable.
std::optional<std::map<std::string, long long>> meminfoFigures(const fs::path& meminfo) {
    const auto read = SafeWrite::readFile(meminfo);
    if (read.status != SafeWrite::ReadStatus::ok) return std::nullopt;
    std::map<std::string, long long> figures;
    std::istringstream lines(read.bytes);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // from_chars does not skip blanks itself, so the padding after the colon is stepped over
        // here. It stops at the first non-digit, which drops the unit: "MemTotal:   16000000 kB"
        // is stored as 16000000.
        std::size_t i = colon + 1;
        while (i < line.size() && line[i] == ' ') ++i;
        long long value = 0;
        const auto r = std::from_chars(line.data() + i, line.data() + line.size(), value);
        if (r.ec == std::errc() && r.ptr != line.data() + i) figures[line.substr(0, colon)] = value;
    }
    return figures;
}

}  // namespace

long long PanoramaQueue::physicalRAM(const std::function<long(int)>& sysconfFunction) {
    const auto ask = [&](int name) { return sysconfFunction ? sysconfFunction(name) : ::sysconf(name); };
    const long pages = ask(_SC_PHYS_PAGES);
    const long size = ask(_SC_PAGESIZE);
    // sysconf answers -1 when it cannot tell, so any figure that is not positive makes the whole
    // result 0, meaning unknown. Both factors are widened before they are multiplied, for
    // platforms where long has 32 bits.
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<long long>(pages) * static_cast<long long>(size);
}

int PanoramaQueue::freeMemoryPercent(const fs::path& meminfo) {
    const auto figures = meminfoFigures(meminfo);
    // An unknown state counts as all memory free, so the free-memory floor in admit() does not
    // hold renders back on a guess.
    if (!figures) return 100;
    const auto total = figures->find("MemTotal");
    const auto available = figures->find("MemAvailable");
    if (total == figures->end() || available == figures->end() || total->second <= 0) return 100;
    // The division rounds down: 4000000 of 16000000 kB gives 25 and passes a floor of 25, while
    // 3999999 gives 24 and does not.
    return static_cast<int>(std::clamp(available->second * 100 / total->second, 0LL, 100LL));
}

double PanoramaQueue::swapUsedGB(const fs::path& meminfo) {
    const auto figures = meminfoFigures(meminfo);
    if (!figures) return 0;
    const auto total = figures->find("SwapTotal");
    const auto free = figures->find("SwapFree");
    if (total == figures->end() || free == figures->end()) return 0;
    // The figures are in kB, so dividing by 1024 twice gives GiB: 12582912 kB is 12.0, which does
    // not yet exceed a cap of 12.
    return static_cast<double>(std::max(total->second - free->second, 0LL)) / (1024.0 * 1024.0);
}

long long PanoramaQueue::proxyNeed(const Limits& limits, int tiles) {
    return 2 * limits.overhead + static_cast<long long>(std::max(tiles, 0)) * 100 * 1048576LL;
}

long long PanoramaQueue::fullNeed(const Limits& limits, long long inputBytes) {
    // With the default limits, 2 GiB of input comes to 1 + 3 × 2 = 7 GiB and is raised to the 11
    // GiB floor; 4 GiB of input comes to 13 GiB and stands.
    return std::max(limits.minInstanceRSS,
                    limits.overhead + static_cast<long long>(limits.rssPerInput * static_cast<double>(inputBytes)));
}

bool PanoramaQueue::admit(const Limits& limits, const Probes& probes, Booking& booking, long long need,
                          long long budget, TimePoint now) {
    const bool swapTests = limits.swapCapGB > 0;
    // The probe's count is taken to include our own renders. A render that is booked but whose
    // process is not up yet can make the difference negative, hence the clamp below. With a count
    // of 3 and 1 of ours running, 2 are foreign, and a limit of 3 refuses.
    const int foreign = probes.externalRenders() - booking.running;
    if (booking.running + std::max(foreign, 0) >= limits.maxParallel) return false;
    if (foreign >= 1) {
        if (swapTests && probes.swapUsedGB() > limits.swapCapGB) return false;
        if (probes.freeMemoryPct() < limits.minFreePct) return false;
    }
    // The budget is tested only beside other bookings; an idle queue is held to the free-memory
    // floor instead. Beside bookings that floor counts only while an offload is busy.
    if (booking.reserved > 0) {
        if (booking.reserved + need > budget) return false;
        if (probes.offloadsBusy() >= 1 && probes.freeMemoryPct() < limits.minFreePct) return false;
    } else if (probes.freeMemoryPct() < limits.minFreePct) {
        return false;
    }
    // An idle queue waits for swap to drain, but not for ever. The first refusal notes the time,
    // and once swapWaitMax seconds have passed the render may start even with swap still over the
    // cap.
    if (booking.reserved == 0 && swapTests && probes.swapUsedGB() > limits.swapCapGB) {
        if (!booking.swapWaitSince) booking.swapWaitSince = now;
        if (std::chrono::duration<double>(now - *booking.swapWaitSince).count() < limits.swapWaitMax) return false;
    }
    if (swapTests && probes.swapUsedGB() > limits.swapCapGB && booking.running > 0) return false;
    // Refusals return before this point, so the noted time survives from one call to the next and
    // the wait adds up. Only an admission clears it.
    booking.swapWaitSince.reset();
    return true;
}

double PanoramaQueue::baseSeconds(int tiles) {
    // 10 tiles give 370 and are raised to 600 seconds, 40 tiles give 1120, and 140 tiles give 3620
    // and are cut to 3600.
    return std::min(std::max(std::max(tiles, 0) * 25.0 + 120.0, 600.0), 3600.0);
}

double PanoramaQueue::concurrencyFactor(int running) { return running >= 1 ? std::min(running, 4) : 1; }

double PanoramaQueue::swapFactor(const Limits& limits, const Probes& probes) {
    return limits.swapCapGB > 0 && probes.swapUsedGB() > limits.swapCapGB ? 2.0 : 1.0;
}

}  // namespace ferrow
