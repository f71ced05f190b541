#pragma once
// The process-wide table of cache-disk space that concurrent card runs have
// promised themselves, so that two runs never count the same free bytes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace ferrow {

class StagingReservations {
public:
    // The identity of the reserving run (the address of its session object);
    // unique while its entry exists.
    using Owner = const void*;
    // Bytes already written into a staging folder.
    using StagedBytes = std::function<std::uint64_t(const std::filesystem::path& dir)>;

    struct Entry {
        std::filesystem::path dir;  // the staging folder the owner will fill
        std::uint64_t dev = 0;      // st_dev of the file system holding dir
        std::uint64_t needed = 0;   // bytes the owner expects to write there
    };

    // The one table of the process. A table built separately is independent.
    static StagingReservations& shared();

    // Records or replaces the owner's entry. When no device can be found for
    // dir nothing is recorded and an earlier entry of the owner stays.
    void reserve(Owner owner, const std::filesystem::path& dir, std::uint64_t needed);
    void release(Owner owner);

    // The bytes other owners on dir's volume still expect to write: for each
    // entry on that device (except `excluding`'s), needed minus staged(dir)
    // when positive. 0 when dir's device cannot be found. `staged` runs with
    // the table unlocked.
    std::uint64_t outstanding(const std::filesystem::path& dir, Owner excluding,
                              const StagedBytes& staged) const;

    // The device of dir, or of its nearest existing ancestor.
    static std::optional<std::uint64_t> deviceID(const std::filesystem::path& dir);

    // Held by a run from its free-space check through the booking that
    // follows it, so that two runs can never both pass on the same free
    // bytes. Apart from the table's own lock, which stays short: the check
    // walks staging folders, and outstanding() and reserve() take that lock
    // inside.
    std::unique_lock<std::mutex> lockForBooking() { return std::unique_lock<std::mutex>(bookingLock_); }

private:
    std::mutex bookingLock_;
    mutable std::mutex lock_;
    std::map<Owner, Entry> entries_;
};

}  // namespace ferrow
