/*
 * Keeps one entry per owner and sums what the other owners still have to write on a device.
 * Folders are matched by device number, not by path, so two staging folders on one volume count
 * against each other.
 */
#include "engine/shared/StagingReservations.hpp"

#include <sys/stat.h>

#include <limits>
#include <vector>

namespace fs = std::filesystem;

namespace ferrow {

StagingReservations& StagingReservations::shared() {
    // Never deleted, so the table can still be used by static destructors that run at exit.
    static StagingReservations* table = new StagingReservations;
    return *table;
}

std::optional<std::uint64_t> StagingReservations::deviceID(const fs::path& dir) {
    if (dir.empty()) return std::nullopt;
    std::error_code ec;
    fs::path p = dir.is_absolute() ? dir : fs::absolute(dir, ec);
    if (ec) return std::nullopt;
    p = p.lexically_normal();
    struct stat st {};
    // With only /mnt/x present, /mnt/x/a/b fails twice and then yields the device of /mnt/x; the
    // root, being its own parent, ends the climb.
    for (;;) {
        if (::stat(p.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.st_dev);
        fs::path parent = p.parent_path();
        if (parent == p || parent.empty()) return std::nullopt;
        p = parent;
    }
}

void StagingReservations::reserve(Owner owner, const fs::path& dir, std::uint64_t needed) {
    auto dev = deviceID(dir);
    if (!dev) return;
    std::lock_guard<std::mutex> guard(lock_);
    entries_[owner] = Entry{dir, *dev, needed};
}

void StagingReservations::release(Owner owner) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.erase(owner);
}

std::uint64_t StagingReservations::outstanding(const fs::path& dir, Owner excluding,
                                               const StagedBytes& staged) const {
    auto dev = deviceID(dir);
    if (!dev) return 0;
    std::vector<Entry> same;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [owner, entry] : entries_)
            if (owner != excluding && entry.dev == *dev) same.push_back(entry);
    }
    std::uint64_t total = 0;
    for (const Entry& e : same) {
        const std::uint64_t done = staged ? staged(e.dir) : 0;
        // Keeps the unsigned subtraction from wrapping: needed 50 with 60 done adds nothing.
        if (e.needed <= done) continue;
        const std::uint64_t rest = e.needed - done;
        // Stops at the maximum, since a wrapped sum would look as if little space were promised.
        total = rest > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + rest;
    }
    return total;
}

}  // namespace ferrow
